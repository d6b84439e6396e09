#include "shell/command_table.hpp"

#include <vector>

#include "modules/browser.hpp"
#include "shell/shell_commands.hpp"

namespace tandrel::shell {
namespace {

// Commands that need only the shared state.
template <class Command>
CommandRow state_command(std::string_view name, Command command) {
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
         const platform::ProcessEnv process_env;
         const platform::Env& env =
             services.env ? static_cast<const platform::Env&>(*services.env) : process_env;
         return Answer{
             true, modules::write_detected_browsers(modules::detect_browsers(env, services.paths))};
       }});
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const auto* table = new std::vector<CommandRow>(build_table());
  return *table;
}

}  // namespace tandrel::shell
