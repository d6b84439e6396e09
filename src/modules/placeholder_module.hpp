#pragma once
// Stands in for a module whose platform work is not built yet: it keeps the
// module's place, identifier and support flag in the registry and fails every
// operation with a clear text.

#include <string>

#include "switching/platform_module.hpp"

namespace tandrel::modules {

class PlaceholderModule final : public switching::PlatformModule {
 public:
  PlaceholderModule(std::string_view id, std::string_view name, bool supported)
      : id_(id), name_(name), supported_(supported) {}
  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  bool is_supported() const override { return supported_; }
  Result<ModuleState> snapshot_current() const override { return fail(not_built()); }
  Status apply(const Profile&) const override { return fail(not_built()); }
  Status revert(const ModuleState&) const override { return fail(not_built()); }

 private:
  TandrelError not_built() const { return TandrelError::module(id_, "not built yet"); }
  std::string_view id_;
  std::string_view name_;
  bool supported_;
};

}  // namespace tandrel::modules
