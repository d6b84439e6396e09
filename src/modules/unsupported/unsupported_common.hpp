#pragma once
// What the modules registered but not supported on this system (folder
// redirection, download location, Explorer favourites, notifications,
// taskbar and Start menu pins, virtual desktops) share: their skeleton and
// a folder helper.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/env.hpp"
#include "switching/module_payload.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules::unsupported {

// Identifier and name, never supported, the environment paths are expanded
// with, and the refusal apply or revert gives; nothing to capture unless the
// module says otherwise.
class UnsupportedModule : public switching::PlatformModule {
 public:
  UnsupportedModule(std::string_view id, std::string_view name,
                    std::shared_ptr<platform::Env> env = nullptr)
      : id_(id), name_(name), env_(std::move(env)) {}

  std::string_view id() const final { return id_; }
  std::string_view name() const final { return name_; }
  bool is_supported() const final { return false; }

  Result<ModuleState> snapshot_current() const override {
    return switching::null_module_state(id_);
  }

 protected:
  static Status refuse(std::string_view reason) {
    return fail(TandrelError::unsupported(std::string(reason)));
  }
  // The environment paths are expanded with. A module built without one
  // reports it rather than reading the process's own.
  Result<const platform::Env*> env() const {
    if (!env_) return fail(TandrelError::module(id_, "no environment service"));
    return env_.get();
  }

 private:
  std::string_view id_;
  std::string_view name_;
  std::shared_ptr<platform::Env> env_;
};

// Creates the folder and its missing parents (0777 before the file-creation
// mask). An existing folder is fine; anything else in the way is an error.
std::error_code create_folder_all(const std::string& path);

}  // namespace tandrel::modules::unsupported
