#pragma once
// The program's long-lived background loops (automation, the managed pull):
// detached threads that pause, work, pause again for the life of the
// process, and that can be stopped before the process ends, so that no loop
// still runs while the objects it uses are torn down.
//
//   background_loops().spawn("managed-pull", [](LoopGroup& loops) {
//     while (loops.pause(interval)) tick();
//   });
//   ...
//   if (!background_loops().stop(limit)) std::_Exit(status);   // at exit
//
// A loop pauses only through pause(), which ends early (answering false)
// once stop() was asked; the work in progress is never interrupted, so
// stop() waits for it, up to a limit.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::switching {

class LoopGroup {
 public:
  LoopGroup() = default;
  LoopGroup(const LoopGroup&) = delete;
  LoopGroup& operator=(const LoopGroup&) = delete;

  // Runs the body on a new detached thread. A fault escaping it is logged
  // and ends the thread. "failed to spawn thread" when no thread can be
  // created.
  Status spawn(std::string_view name, std::function<void(LoopGroup&)> body);

  // Waits out the pause; false (at once, or as soon as it is asked) once
  // the group is stopping.
  bool pause(std::chrono::milliseconds pause);

  // Asks every loop to end at its next pause and waits until none runs, at
  // most `limit`. True when none runs any more.
  bool stop(std::chrono::milliseconds limit);

  bool stopping() const;
  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// The process's loops. Never destroyed: a loop may outlive main.
LoopGroup& background_loops();

}  // namespace tandrel::switching
