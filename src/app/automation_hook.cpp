/*
 * Starts the automation thread over the published state and automation state.
 */
#include "app/automation_hook.hpp"

#include "automation/automation_thread.hpp"

namespace tandrel::app {

Status start_automation_thread(RunningApp& app) {
  switching::AppState* state = app.state();
  automation::Intelligence* intelligence = app.intelligence();
  // Either pointer still null: called before setup published them.
  if (!state || !intelligence) {
    return fail(TandrelError::other("the automation thread needs the published state"));
  }
  return automation::spawn(*state, *intelligence);
}

}  // namespace tandrel::app
