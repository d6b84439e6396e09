#pragma once
// The setup step's automation hook: starts the automation thread over the
// state and the automation state that setup has just published.
//
//   SetupHooks hooks;
//   hooks.start_automation = start_automation_thread;

#include "app/running_app.hpp"
#include "core/error.hpp"

namespace tandrel::app {

// "failed to spawn thread" when no thread can be created; an error too when
// called before the state is published (a start-up ordering fault).
Status start_automation_thread(RunningApp& app);

}  // namespace tandrel::app
