/*
 * Builds the page's command table. Each row pairs a command name with a function that reads what
 * it needs from the CommandCall, runs the command and turns the outcome into an Answer. Most rows
 * need the shared state and answer call.rejected() while it is still null; get_browsers and
 * ensure_blocker_access use only the platform services. The table is built on the first call and
 * kept for the whole process.
 */
#include "shell/command_table.hpp"

#include <vector>

#include "modules/browser.hpp"
#include "modules/distraction_commands.hpp"
#include "shell/command_arguments.hpp"
#include "shell/shell_commands.hpp"

namespace tandrel::shell {
namespace {

// Commands that need only the shared state.
template <class Command>
CommandRow state_command(std::string_view name, Command command) {
  // The command is captured by copy, so the row owns it. Its Result is converted by answer_from.
  return {name, [command](CommandCall& call) {
            auto* state = call.state();
            if (!state) return call.rejected();
            return answer_from(command(*state));
          }};
}

std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  rows.push_back(state_command("get_status", get_status));
  rows.push_back({"switch_mode", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    // A missing or unreadable argument is answered with call.rejected() before the
                    // command runs.
                    auto mode = call.required("mode", json::mode_from_value);
                    if (!mode) return call.rejected();
                    return answer_from(switch_mode(*state, *mode));
                  }});
  rows.push_back(state_command("toggle_mode", toggle_mode));
  rows.push_back(state_command("get_profiles", get_profiles));
  rows.push_back({"update_profile", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    auto profile = call.required("profile", json::profile_from_value);
                    if (!profile) return call.rejected();
                    return answer_from(update_profile(*state, *profile));
                  }});
  rows.push_back(state_command("get_modules", get_modules));
  rows.push_back(
      {"get_browsers", [](CommandCall& call) {
         const auto& services = call.app().services();
         // The services' own environment is used when set. Otherwise the process environment is
         // read, and it lives until the answer is built.
         const platform::ProcessEnv process_env;
         const platform::Env& env =
             services.env ? static_cast<const platform::Env&>(*services.env) : process_env;
         return Answer{
             true, modules::write_detected_browsers(modules::detect_browsers(env, services.paths))};
       }});
  rows.push_back(
      state_command("get_distractions", [](switching::AppState& state) -> Result<std::string> {
        auto choices = modules::get_distractions(state);
        if (!choices) return fail(std::move(choices).error());
        return modules::distraction_choices_json(*choices);
      }));
  rows.push_back({"set_distractions", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    auto ids = call.required("categoryIds", string_list_argument);
                    if (!ids) return call.rejected();
                    auto stored = modules::set_distractions(*state, *ids);
                    if (!stored) return answer_from(fail(std::move(stored).error()));
                    // On success the answer is the JSON text null. A failure from set_distractions
                    // goes through answer_from like the other rows.
                    return Answer{true, "null"};
                  }});
  rows.push_back({"ensure_blocker_access", [](CommandCall& call) {
                    const bool writable = modules::ensure_blocker_access(call.app().services());
                    return Answer{true, writable ? "true" : "false"};
                  }});
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() {
  // Static initialization builds the table once, even with concurrent first callers. It is never
  // freed, so the returned span stays valid through program exit.
  static const auto* table = new std::vector<CommandRow>(build_table());
  return *table;
}

}  // namespace tandrel::shell
