#include "commands/browser_commands.hpp"

#include "modules/browser.hpp"

namespace tandrel::commands {

void add_browser_commands(std::vector<CommandRow>& rows) {
  rows.push_back(
      {"get_browsers", [](CommandCall& call) {
         const auto& services = call.app().services();
         const platform::ProcessEnv process_env;
         const platform::Env& env =
             services.env ? static_cast<const platform::Env&>(*services.env) : process_env;
         return Answer{
             true, modules::write_detected_browsers(modules::detect_browsers(env, services.paths))};
       }});
}

}  // namespace tandrel::commands
