#pragma once
// The running applications of the user's session: what the app lifecycle
// module hides or quits when a mode is entered. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::platform {

class RunningApps {
 public:
  struct App {
    // Identifies the application for hide/terminate within one pass.
    std::uint64_t handle = 0;
    std::optional<std::string> localized_name;
    std::optional<std::string> bundle_identifier;
  };

  virtual ~RunningApps() = default;
  // Every running application, background ones and this program included,
  // in the order the system gives them.
  virtual std::vector<App> list() = 0;
  // Asks the application to hide; the answer is not looked at.
  virtual void hide(std::uint64_t handle) = 0;
  // Asks the application to quit normally (it may show its own prompts).
  virtual void terminate(std::uint64_t handle) = 0;
};

}  // namespace tandrel::platform
