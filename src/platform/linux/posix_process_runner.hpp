#pragma once
// The process runner of this machine: posix_spawn with an argument vector
// (never a shell), standard streams per request, every other descriptor
// closed in the child, signal dispositions and mask reset, and a time limit
// after which the child's process group is killed.

#include "platform/process_runner.hpp"

namespace tandrel::platform {

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessResult> run(const ProcessRequest& request) override;
  // The child gets a session of its own (it outlives us and our terminal)
  // and is reaped by a background thread; streams asked to be captured go to
  // /dev/null, as nobody would read them.
  Status spawn_detached(const ProcessRequest& request) override;
};

}  // namespace tandrel::platform
