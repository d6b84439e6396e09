#pragma once
// How `serve` is stopped. SIGINT, SIGTERM and SIGHUP (a closed terminal)
// ask for a clean stop: the server ends its exchanges and the database
// closes. SIGHUP ignored at start (`nohup`) stays ignored. A second stop
// signal ends the process at once, with the conventional status of the
// signal (128 + its number), for a stop that takes too long.

#include <functional>
#include <memory>
#include <thread>

#include "core/error.hpp"

namespace tandrel::portal {

class StopSignals {
 public:
  // Installs the handler, once per process, and blocks the signals in the
  // calling thread; threads started afterwards inherit the block, so only
  // the watcher (and later the caller again) is interrupted by them.
  static Result<std::unique_ptr<StopSignals>> install();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Calls on_stop, in a thread of its own, at the first stop signal.
  void watch(std::function<void()> on_stop);
  // Ends the watcher if no signal came, and lets the signals reach the
  // calling thread again: a second one still ends the process at once.
  void done();

 private:
  StopSignals() = default;
  std::thread watcher_;
};

}  // namespace tandrel::portal
