#pragma once
// A switchable system setting. Modules keep no changing state in memory;
// what they must remember lives in files or user defaults of their own.

#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/profile.hpp"
#include "store/module_state.hpp"

namespace tandrel::switching {

class PlatformModule {
 public:
  virtual ~PlatformModule() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  // Fixed per module type; never looks at the machine.
  virtual bool is_supported() const = 0;
  virtual Result<ModuleState> snapshot_current() const = 0;
  virtual Status apply(const Profile& profile) const = 0;
  virtual Status revert(const ModuleState& /*state*/) const { return {}; }
  virtual Status capture_into(ProfileConfig& /*config*/) const { return {}; }
  // What capture_into (and snapshot_current) read, for a warning when they
  // fail with the system's error text alone (which names no file or tool);
  // empty when that error already says it.
  virtual std::string_view captures_from() const { return {}; }
};

}  // namespace tandrel::switching
