#pragma once
// What commands need of the running application: the shared objects
// published at start-up, the platform services, and where events go.
// Implemented by the desktop shell, the test harness and test fakes.

#include <filesystem>

#include "automation/intelligence.hpp"
#include "core/error.hpp"
#include "platform/services.hpp"
#include "switching/app_state.hpp"
#include "switching/event_sink.hpp"

namespace tandrel::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The shared application state, or null until start-up publishes it.
  virtual switching::AppState* state() = 0;
  // The automation state, or null until start-up publishes it.
  virtual automation::Intelligence* intelligence() = 0;
  // The platform services of this machine (environment, system paths, tools)
  // for the commands that work without the core.
  virtual const platform::Services& services() = 0;
  // Where the commands' events go (to the page in the desktop shell).
  virtual switching::EventSink& events() = 0;
  // The application data directory (where "tandrel.db" lives), or why it
  // cannot be resolved.
  virtual Result<std::filesystem::path> app_data_dir() {
    return fail(TandrelError::other("no application data directory"));
  }
};

}  // namespace tandrel::commands
