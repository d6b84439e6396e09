#pragma once
// Restart after an update: the running process replaces its own image with
// the (new) executable, with the same arguments. Done in place (same pid),
// so the single-instance guard is simply taken again by the new image and a
// second process never races the dying one.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tandrel::shell {

class ProcessRestart {
 public:
  // Records the executable's path and the arguments. Call at start: once an
  // update has replaced the file, /proc/self/exe names the deleted old one.
  static Result<ProcessRestart> capture(int argc, const char* const* argv);
  // The executable path (resolved at start) and the arguments, argv[0] first.
  ProcessRestart(std::filesystem::path executable, std::vector<std::string> arguments);

  const std::filesystem::path& executable() const { return executable_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Flushes the standard streams, marks every descriptor above standard
  // error close-on-exec (nothing of this process leaks into the new image)
  // and executes the program again. Returns only on failure.
  Status restart() const;

 private:
  ProcessRestart() = default;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

}  // namespace tandrel::shell
