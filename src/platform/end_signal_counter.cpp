#include "platform/end_signal_counter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace tandrel::platform {
namespace {

constexpr std::array kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// Touched by the handler: lock-free atomics and a descriptor set before the
// handler is installed.
std::atomic<int> signals_seen{0};
int pipe_write_end = -1;
int pipe_read_end = -1;
bool hangup_ignored = false;

static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: write, sigaction and raise only. errno is kept for
// the code the signal interrupted.
extern "C" void on_end_signal(int signal) {
  // A hang-up after the first request is the same request: a closing
  // terminal sends two (the shell's to its jobs, the kernel's to the
  // foreground group), and nobody is left at it to insist. Both may be
  // handled at once on two threads: only one of them counts as the first.
  int before = 0;
  const bool first = signal == SIGHUP ? signals_seen.compare_exchange_strong(before, 1)
                                      : signals_seen.fetch_add(1) == 0;
  if (signal == SIGHUP && !first) return;
  if (first) {
    const int saved_errno = errno;
    const char byte = static_cast<char>(signal);
    const ssize_t written = ::write(pipe_write_end, &byte, 1);
    static_cast<void>(written);  // a full pipe already holds a byte to read
    errno = saved_errno;
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, with its default action,
  // as soon as it returns.
  ::raise(signal);
}

bool ignored_now(int signal) {
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
}

// Whether `signal` is counted: false for a SIGHUP ignored at the first call.
bool end_signal_counted(int signal) {
  return signal != SIGHUP || !hangup_ignored;
}

}  // namespace

int count_end_signals() {
  signals_seen = 0;
  if (pipe_read_end >= 0) return pipe_read_end;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  pipe_read_end = fds[0];
  pipe_write_end = fds[1];
  hangup_ignored = ignored_now(SIGHUP);
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndSignals) {
    if (end_signal_counted(signal)) ::sigaction(signal, &action, nullptr);
  }
  return pipe_read_end;
}

const char* end_signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "an unknown signal";
  }
}

}  // namespace tandrel::platform
