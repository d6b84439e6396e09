#include "platform/end_signal_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace tandrel::platform {
namespace {

// Waits for the first of: a signal's byte (its number), standard input
// closing (0), or `done` (-1: nothing came).
int wait_for_the_end(int signals, int done, bool standard_input) {
  pollfd watched[3] = {{done, POLLIN, 0}, {signals, POLLIN, 0}, {0, POLLIN, 0}};
  const nfds_t count = standard_input ? 3 : 2;
  char buffer[256];
  for (;;) {
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing left to wait with: stopping now is the safe side, since a
      // signal could no longer be acted on.
      return 0;
    }
    if (watched[0].revents != 0) return -1;
    if (watched[1].revents != 0) {
      unsigned char byte = 0;
      // The byte stays for nobody else: the pipe is this watch's alone.
      if (::read(signals, &byte, 1) == 1) return byte;
      if (errno == EAGAIN || errno == EINTR) continue;
      return 0;
    }
    if (standard_input && watched[2].revents != 0) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      return 0;
    }
  }
}

}  // namespace

Result<std::unique_ptr<EndSignalWatch>> EndSignalWatch::start(int signals,
                                                              std::function<void(int)> stop,
                                                              Options options) {
  if (signals < 0) return fail(TandrelError::io("no pipe for the stop signals"));
  const int done = ::eventfd(0, EFD_CLOEXEC);
  if (done < 0) {
    return fail(TandrelError::io(std::string("cannot watch for the stop signals: ") +
                                 std::strerror(errno)));
  }
  return std::unique_ptr<EndSignalWatch>(
      new EndSignalWatch(signals, done, std::move(stop), options));
}

EndSignalWatch::EndSignalWatch(int signals, int done, std::function<void(int)> stop,
                               Options options)
    : done_(done), thread_([signals, done, stop = std::move(stop), options] {
        const int why = wait_for_the_end(signals, done, options.standard_input);
        if (why >= 0) stop(why);
      }) {}

EndSignalWatch::~EndSignalWatch() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(done_, &one, sizeof one);
  thread_.join();
  ::close(done_);
}

}  // namespace tandrel::platform
