#pragma once
// The result of one switch and its JSON form: the switch commands' result
// and the payload of "mode-changed".

#include <optional>
#include <string>
#include <vector>

#include "core/mode.hpp"

namespace tandrel::switching {

// One module's result in a switch, tagged by its status.
struct ModuleOutcome {
  enum class Status { Applied, Skipped, Failed, RolledBack };

  Status status = Status::Applied;
  std::string module;
  // The error's message text (Failed) or the reason (Skipped); empty otherwise.
  std::string text;

  static ModuleOutcome applied(std::string module) {
    return {Status::Applied, std::move(module), {}};
  }
  static ModuleOutcome skipped(std::string module, std::string reason) {
    return {Status::Skipped, std::move(module), std::move(reason)};
  }
  static ModuleOutcome failed(std::string module, std::string message) {
    return {Status::Failed, std::move(module), std::move(message)};
  }
  static ModuleOutcome rolled_back(std::string module) {
    return {Status::RolledBack, std::move(module), {}};
  }
  bool operator==(const ModuleOutcome&) const = default;
};

struct SwitchReport {
  std::optional<Mode> from;
  Mode to = Mode::Personal;
  bool rolled_back = false;
  std::vector<ModuleOutcome> outcomes;
  bool operator==(const SwitchReport&) const = default;
};

// "applied", "skipped", "failed", "rolled_back".
std::string_view outcome_status_text(ModuleOutcome::Status s);

// Compact JSON, "status" first: {"status":"failed","module":"dock","message":"…"}.
std::string write_module_outcome(const ModuleOutcome& outcome);
// Compact JSON with the keys from, to, rolled_back, outcomes in that order.
std::string write_switch_report(const SwitchReport& report);

}  // namespace tandrel::switching
