/*
 * Fills both setup hooks; a lambda wraps the pull starter so its default pacing applies.
 */
#include "app/program_hooks.hpp"

#include "app/automation_hook.hpp"
#include "app/pull_hook.hpp"

namespace tandrel::app {

SetupHooks program_hooks() {
  SetupHooks hooks;
  hooks.start_automation = start_automation_thread;
  hooks.start_pull = [](RunningApp& app) { return start_pull_thread(app); };
  return hooks;
}

}  // namespace tandrel::app
