#pragma once
// The setup step's pull hook: starts the managed pull loop over the state,
// services and event sink of the running application.
//
//   SetupHooks hooks;
//   hooks.start_pull = [](RunningApp& app) { return start_pull_thread(app); };

#include "app/running_app.hpp"
#include "core/error.hpp"
#include "managed/pull_loop.hpp"

namespace tandrel::app {

// What the pull loop works with in this application.
managed::PullServices pull_services(RunningApp& app);

// "failed to spawn thread" when no thread can be created; an error too when
// called before the state is published (a start-up ordering fault).
Status start_pull_thread(RunningApp& app, managed::PullPacing pacing = {});

}  // namespace tandrel::app
