/*
 * Turns switch results into compact JSON through the json writer helpers, with one object per
 * module outcome nested in the report's outcomes list. Keys are written in the order of the calls,
 * and a text key appears only for the statuses that set one.
 */
#include "switching/switch_report.hpp"

#include "json/json.hpp"
#include "json/writer.hpp"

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
  // Reached only for a value outside the four enumerators; such a value is written as "applied".
  return "applied";
}

std::string write_module_outcome(const ModuleOutcome& outcome) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_string(object.key("status"), outcome_status_text(outcome.status));
  json::write_string(object.key("module"), outcome.module);
  // Applied and RolledBack outcomes carry no text key at all, e.g.
  // {"status":"applied","module":"dock"}.
  if (outcome.status == ModuleOutcome::Status::Failed) {
    json::write_string(object.key("message"), outcome.text);
  } else if (outcome.status == ModuleOutcome::Status::Skipped) {
    json::write_string(object.key("reason"), outcome.text);
  }
  object.close();
  return out;
}

std::string write_switch_report(const SwitchReport& report) {
  std::string out;
  json::ObjectWriter object(out);
  // The mode writers return ready JSON values, so their output is appended straight after the key.
  object.key("from") += json::write_optional_mode(report.from);
  object.key("to") += json::write_mode(report.to);
  json::write_bool(object.key("rolled_back"), report.rolled_back);
  json::write_list(
      object.key("outcomes"), report.outcomes,
      [](std::string& o, const ModuleOutcome& outcome) { o += write_module_outcome(outcome); });
  object.close();
  return out;
}

}  // namespace tandrel::switching
