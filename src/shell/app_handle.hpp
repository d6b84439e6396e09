#pragma once
// What commands and handlers need of the running application: the shared
// objects published at start-up and the way to send events to the page.
// Implemented by the desktop shell, the test harness and test fakes.

#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "switching/app_state.hpp"

namespace tandrel::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The shared application state, or null until start-up publishes it.
  virtual switching::AppState* state() = 0;
  // The platform services of this machine (environment, system paths, tools)
  // for the commands that work without the core.
  virtual const platform::Services& services() = 0;
  // Sends an event with a JSON payload to the page; callable from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tandrel::shell
