#pragma once
// Turns a request to go to one mode into work on the platform modules:
// captures each supported module's baseline once, applies the target
// profile in registry order, reports every module's outcome, optionally
// rolls back on the first failure, and records the new mode and a row of the
// switch log. Runs on the caller's thread while it holds the core lock.

#include "core/error.hpp"
#include "core/mode.hpp"
#include "store/profile_store.hpp"
#include "switching/module_registry.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::switching {

class Switcher {
 public:
  Switcher(ModuleRegistry registry, bool rollback_on_failure)
      : registry_(std::move(registry)), rollback_on_failure_(rollback_on_failure) {}
  Switcher(Switcher&&) noexcept = default;
  Switcher& operator=(Switcher&&) noexcept = default;

  // Stores a "baseline" state for every supported module that has none. A
  // stored baseline is never replaced. A store error ends it at once; a
  // failed snapshot is logged and the next module is taken.
  Status snapshot_baseline(store::ProfileStore& store) const;

  // One complete switch to the target mode.
  Result<SwitchReport> switch_mode(store::ProfileStore& store, Mode target) const;

  const ModuleRegistry& registry() const { return registry_; }
  bool rollback_on_failure() const { return rollback_on_failure_; }

 private:
  // Reverts the applied modules (last first) to their baselines and appends
  // their "rolled_back" outcomes.
  void roll_back(store::ProfileStore& store, const std::vector<std::string>& applied,
                 std::vector<ModuleOutcome>& outcomes) const;

  ModuleRegistry registry_;
  bool rollback_on_failure_ = false;
};

}  // namespace tandrel::switching
