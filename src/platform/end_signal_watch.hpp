#pragma once
// The end of a program that serves until told to stop (the portal, the
// harness's bridge): one thread of its own waits for the first end signal
// (end_signal_counter.hpp) and, where asked, for standard input to close
// (whoever started the program has gone), and then calls `stop` once. The
// stop runs on that thread, never in a signal handler, so it may take locks
// and wake other threads; what a later signal does is the counter's.
//
//   const int signals = platform::count_end_signals();   // before "ready"
//   auto watch = platform::EndSignalWatch::start(signals, [&](int) { server.stop(); });
//   if (!watch) ...;
//   server.run();   // until stopped
//   // leaving the scope ends the watch, when nothing came, and joins it

#include <functional>
#include <memory>
#include <thread>

#include "core/error.hpp"

namespace tandrel::platform {

class EndSignalWatch {
 public:
  struct Options {
    // Also stop when standard input reads as closed. Only for an input that
    // can close (a pipe, a socket, a terminal): /dev/null reads as closed
    // at once.
    bool standard_input = false;
  };

  // `signals` is count_end_signals()'s descriptor. `stop` gets the first
  // signal's number, or 0 when standard input closed (or when waiting
  // itself failed: stopping is then the safe side).
  static Result<std::unique_ptr<EndSignalWatch>> start(int signals, std::function<void(int)> stop,
                                                       Options options);
  static Result<std::unique_ptr<EndSignalWatch>> start(int signals, std::function<void(int)> stop) {
    return start(signals, std::move(stop), Options{});
  }

  // Ends the watch when nothing came, and waits for its thread (and for a
  // `stop` it is still running).
  ~EndSignalWatch();
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;

 private:
  EndSignalWatch(int signals, int done, std::function<void(int)> stop, Options options);

  int done_;
  std::thread thread_;
};

}  // namespace tandrel::platform
