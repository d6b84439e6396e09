#pragma once
// Linux stand-in for the session's running applications. It never signals a
// real process: the "running applications" are the lines of a small text
// file that tests and the harness fill, and hiding or quitting one rewrites
// its state in that file.
//
// File format, one application per line, fields separated by a TAB:
//   localized name <TAB> bundle identifier [<TAB> state]
// An empty field means the value is missing; the state is "running" (or
// empty), "hidden" or "terminated". Lines starting with '#' and blank lines
// are ignored. Terminated applications are no longer listed. A missing file
// means no application is running.

#include <mutex>
#include <string>
#include <vector>

#include "platform/running_apps.hpp"

namespace tandrel::platform {

class ListedRunningApps final : public RunningApps {
 public:
  explicit ListedRunningApps(std::string path) : path_(std::move(path)) {}

  std::vector<App> list() override;
  void hide(std::uint64_t handle) override;
  void terminate(std::uint64_t handle) override;

  const std::string& path() const { return path_; }

 private:
  void set_state(std::uint64_t handle, const char* state);

  std::string path_;
  std::mutex mutex_;
};

}  // namespace tandrel::platform
