#include "switching/switch_report.hpp"

#include "json/json.hpp"

namespace tandrel::switching {

std::string_view outcome_status_text(ModuleOutcome::Status s) {
  switch (s) {
    case ModuleOutcome::Status::Applied:
      return "applied";
    case ModuleOutcome::Status::Skipped:
      return "skipped";
    case ModuleOutcome::Status::Failed:
      return "failed";
    case ModuleOutcome::Status::RolledBack:
      return "rolled_back";
  }
  return "applied";
}

std::string write_module_outcome(const ModuleOutcome& outcome) {
  std::string out = "{\"status\":";
  json::write_string(out, outcome_status_text(outcome.status));
  out += ",\"module\":";
  json::write_string(out, outcome.module);
  if (outcome.status == ModuleOutcome::Status::Failed) {
    out += ",\"message\":";
    json::write_string(out, outcome.text);
  } else if (outcome.status == ModuleOutcome::Status::Skipped) {
    out += ",\"reason\":";
    json::write_string(out, outcome.text);
  }
  out += '}';
  return out;
}

std::string write_switch_report(const SwitchReport& report) {
  std::string out = "{\"from\":";
  out += json::write_optional_mode(report.from);
  out += ",\"to\":";
  out += json::write_mode(report.to);
  out += ",\"rolled_back\":";
  out += report.rolled_back ? "true" : "false";
  out += ",\"outcomes\":[";
  for (std::size_t i = 0; i < report.outcomes.size(); ++i) {
    if (i) out += ',';
    out += write_module_outcome(report.outcomes[i]);
  }
  out += "]}";
  return out;
}

}  // namespace tandrel::switching
