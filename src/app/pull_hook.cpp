/*
 * Builds the pull loop's services from the running application and starts the loop, refusing until
 * setup has published the state.
 */
#include "app/pull_hook.hpp"

namespace tandrel::app {

managed::PullServices pull_services(RunningApp& app) {
  const platform::Services& services = app.services();
  managed::PullServices pull;
  pull.state = app.state();
  pull.main_thread = services.main_thread.get();
  pull.events = &app.events();
  // Captured by reference: each call reads the data folder anew, so app must outlive the loop.
  pull.data_dir = [&app] { return app.app_data_dir(); };
  pull.portal.http = services.http.get();
  pull.portal.tools = {services.processes, services.paths};
  return pull;
}

Status start_pull_thread(RunningApp& app, managed::PullPacing pacing) {
  if (!app.state()) return fail(TandrelError::other("the pull thread needs the published state"));
  return managed::spawn_auto_pull(pull_services(app), pacing);
}

}  // namespace tandrel::app
