#pragma once
// Runs command-line tools as child processes: an argument vector, never a
// shell; a time limit per call; every descriptor but the standard streams
// closed in the child.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tandrel::platform {

enum class StreamMode { Capture, Discard, Inherit };

struct ProcessRequest {
  // A path, or a bare name looked up on PATH.
  std::string program{};
  // Arguments after the program name.
  std::vector<std::string> args{};
  StreamMode stdout_mode = StreamMode::Capture;
  StreamMode stderr_mode = StreamMode::Capture;
  // stdin is /dev/null unless inherited.
  bool inherit_stdin = false;
  // After this the child is killed (SIGKILL) and the run reported failed.
  std::chrono::milliseconds timeout{30000};
};

struct ProcessResult {
  // Exit status when the child exited normally.
  std::optional<int> exit_code{};
  // Signal number when the child was killed by a signal.
  std::optional<int> signal{};
  bool timed_out = false;
  std::string stdout_text{};
  std::string stderr_text{};

  // Exited normally with status 0 (a signal or time-out is never success).
  bool success() const { return exit_code && *exit_code == 0 && !timed_out; }
  // How the run ended, for messages: "exit status: N", "signal: N",
  // "timed out" or "unknown status".
  std::string end_text() const;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program and waits for it (bounded by the request's time limit).
  // Fails (Io kind) only when the child could not be started, e.g. a missing
  // program; a non-zero exit, a signal or a time-out come back in the result.
  virtual Result<ProcessResult> run(const ProcessRequest& request) = 0;
  // Starts the program without waiting for it (a launched browser). The
  // child is reaped in the background and inherits no descriptor of ours.
  virtual Status spawn_detached(const ProcessRequest& request) = 0;
};

}  // namespace tandrel::platform
