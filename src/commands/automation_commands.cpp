/*
 * Implements the automation settings commands and registers their rows, together with
 * snooze_suggestion. The settings are read and written through the store under the core lock,
 * while snoozing goes straight to the Intelligence object without touching the core.
 */
#include "commands/automation_commands.hpp"

#include "automation/intelligence.hpp"
#include "commands/command_arguments.hpp"
#include "json/json.hpp"

namespace tandrel::commands {

Result<std::string> get_intelligence_config(switching::AppState& state) {
  return state.with_core([](switching::Core& core) -> Result<std::string> {
    auto config = core.store().get_intelligence();
    if (!config) return fail(std::move(config).error());
    return json::write_intelligence(*config);
  });
}

Status update_intelligence_config(switching::AppState& state, const IntelligenceConfig& config) {
  return state.with_core(
      [&](switching::Core& core) { return core.store().set_intelligence(config); });
}

void add_automation_commands(std::vector<CommandRow>& rows) {
  rows.push_back(state_command("get_intelligence_config", get_intelligence_config));
  rows.push_back({"update_intelligence_config", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    // The whole settings document is decoded from the config argument by
                    // json::intelligence_from_value; a refusal records its message, and then
                    // nothing is stored.
                    auto config = call.required("config", json::intelligence_from_value);
                    if (!config) return call.rejected();
                    auto stored = update_intelligence_config(*state, *config);
                    if (!stored) return answer_from(fail(std::move(stored).error()));
                    return Answer{true, "null"};
                  }});
  rows.push_back({"snooze_suggestion", [](CommandCall& call) {
                    auto* intelligence = call.intelligence();
                    if (!intelligence) return call.rejected();
                    // minutes must be a non-negative integer that fits in 64 bits. snooze gives no
                    // result, so once the argument decodes this command answers null.
                    auto minutes = call.required("minutes", u64_argument);
                    if (!minutes) return call.rejected();
                    intelligence->snooze(*minutes);
                    return Answer{true, "null"};
                  }});
}

}  // namespace tandrel::commands
