#include "portal/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tandrel::portal {
namespace {

// What the handler may touch: a lock-free counter and a pipe's write end.
std::atomic<int> g_signals_seen{0};
int g_wake_read = -1;
int g_wake_write = -1;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kStop = 's';
constexpr char kDone = 'd';

extern "C" void on_stop_signal(int number) {
  if (g_signals_seen.fetch_add(1) > 0) ::_exit(128 + number);
  const int saved = errno;
  const char byte = kStop;
  [[maybe_unused]] const auto written = ::write(g_wake_write, &byte, 1);
  errno = saved;
}

sigset_t taken_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::install() {
  if (g_wake_write < 0) {
    int fds[2];
    if (::pipe(fds) != 0) {
      return fail(TandrelError::io(std::string("cannot make a pipe: ") + std::strerror(errno)));
    }
    for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A flood of signals must never block the handler.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_wake_read = fds[0];
    g_wake_write = fds[1];
  }
  const sigset_t set = taken_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = set;
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    ::sigaction(number, nullptr, &before);
    // Started under nohup: the user asked for the hangup to pass by.
    if (number == SIGHUP && before.sa_handler == SIG_IGN) continue;
    ::sigaction(number, &action, nullptr);
  }
  return std::unique_ptr<StopSignals>(new StopSignals());
}

StopSignals::~StopSignals() {
  done();
}

void StopSignals::watch(std::function<void()> on_stop) {
  watcher_ = std::thread([on_stop = std::move(on_stop)] {
    const sigset_t set = taken_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte = 0;
    while (::read(g_wake_read, &byte, 1) < 0 && errno == EINTR) {
    }
    // The signals are blocked again before this thread ends, so none is
    // lost on a thread that no longer waits.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (byte == kStop) on_stop();
  });
}

void StopSignals::done() {
  if (watcher_.joinable()) {
    const char byte = kDone;
    [[maybe_unused]] const auto written = ::write(g_wake_write, &byte, 1);
    watcher_.join();
  }
  const sigset_t set = taken_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tandrel::portal
