#include "commands/browser_commands.hpp"

#include "modules/browser.hpp"

namespace tandrel::commands {

void add_browser_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"get_browsers", [](CommandCall& call) {
                    const auto& services = call.app().services();
                    // The environment is the app's service, never the process's own
                    // behind its back: without one there is nothing to look in.
                    if (!services.env)
                      return answer_from(fail(TandrelError::other("no environment service")));
                    return Answer{true, modules::write_detected_browsers(modules::detect_browsers(
                                            *services.env, services.paths))};
                  }});
}

}  // namespace tandrel::commands
