#pragma once
// The moment the program starts to end (Quit, the window closed). Waits
// that may take long and whose result nobody needs any more (an HTTP
// request to a portal that does not answer) watch for it and end at once,
// so that the end of the program never waits on the network.
//
//   platform::EndingWatch watch([&] { wake_the_wait(); });   // while waiting
//   if (platform::process_ending()) give_up();
//
//   platform::begin_process_end();                            // at exit
//
// Once begun, the process stays ending: every later such wait gives up at
// once too.

#include <functional>

namespace tandrel::platform {

// Marks the process as ending and wakes every watched wait (once).
void begin_process_end();

bool process_ending();

// Calls `wake` (from the thread that begins the end) when the process starts
// ending while this watch exists. Not called after the destructor returned.
class EndingWatch {
 public:
  explicit EndingWatch(std::function<void()> wake);
  ~EndingWatch();
  EndingWatch(const EndingWatch&) = delete;
  EndingWatch& operator=(const EndingWatch&) = delete;

 private:
  std::function<void()> wake_;
};

}  // namespace tandrel::platform
