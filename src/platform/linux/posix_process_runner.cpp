#include "platform/linux/posix_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"

extern char** environ;

namespace tandrel::platform {
namespace {

constexpr std::string_view kLogTarget = "tandrel_lib::platform";

TandrelError errno_error(int err) {
  return TandrelError::io(std::error_code(err, std::system_category()));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three. When our own standard streams
// are closed, a new descriptor may land on 0-2, and the child's dup2 onto
// that same number would then leave it close-on-exec.
Result<Fd> above_standard(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(errno_error(errno));
  return Fd(moved);
}

Result<Fd> open_null() {
  Fd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_error(errno));
  return above_standard(std::move(fd));
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> open_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(errno_error(errno));
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  auto read_fd = above_standard(std::move(read_end));
  if (!read_fd) return fail(read_fd.error());
  auto write_fd = above_standard(std::move(write_end));
  if (!write_fd) return fail(write_fd.error());
  if (::fcntl(read_fd->get(), F_SETFL, O_NONBLOCK) != 0) return fail(errno_error(errno));
  return Pipe{std::move(*read_fd), std::move(*write_fd)};
}

bool holds_nul(const ProcessRequest& request) {
  auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  return nul(request.program) || std::any_of(request.args.begin(), request.args.end(), nul);
}

// Where the child's standard streams come from: a descriptor of ours to put
// in place, or -1 to keep (inherit) the stream.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

enum class Grouping { OwnGroup, OwnSession };

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const ChildStreams& streams, Grouping grouping) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    const std::array<std::pair<int, int>, 3> moves{
        {{streams.in, 0}, {streams.out, 1}, {streams.err, 2}}};
    for (auto [from, to] : moves) {
      if (from < 0) continue;
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, from, to); rc != 0) return rc;
    }
    // Nothing of ours beyond the standard streams reaches the child: not the
    // database, the instance lock, nor another run's pipes.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); rc != 0) return rc;

    // Dispositions we ignore (SIGPIPE, say) and signals we block would
    // otherwise pass on to the child across exec.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all); rc != 0) return rc;
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none); rc != 0) return rc;
    if (grouping == Grouping::OwnGroup) {
      // Its own process group, so a time-out kills what it started too.
      flags |= POSIX_SPAWN_SETPGROUP;
      if (int rc = ::posix_spawnattr_setpgroup(&attr_, 0); rc != 0) return rc;
    } else {
      flags |= POSIX_SPAWN_SETSID;
    }
    return ::posix_spawnattr_setflags(&attr_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

Result<pid_t> spawn(const ProcessRequest& request, const ChildStreams& streams, Grouping grouping) {
  if (holds_nul(request)) return fail(errno_error(EINVAL));
  SpawnSetup setup;
  if (int rc = setup.prepare(streams, grouping); rc != 0) return fail(errno_error(rc));

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(),
                                argv.data(), environ);
  if (rc != 0) return fail(errno_error(rc));
  return pid;
}

// A descriptor that becomes readable when the child ends, or invalid where
// the kernel has none (then the wait loop polls in short steps).
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// Reads what the pipe holds now. Returns false at end of file or on an
// error (the pipe is then done).
bool read_available(const Fd& fd, std::string& into) {
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void record_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

pid_t wait_blocking(pid_t pid, int& status) {
  while (true) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Result<ProcessResult> PosixProcessRunner::run(const ProcessRequest& request) {
  auto null_fd = open_null();
  if (!null_fd) return fail(null_fd.error());

  Pipe out_pipe;
  Pipe err_pipe;
  if (request.stdout_mode == StreamMode::Capture) {
    auto p = open_pipe();
    if (!p) return fail(p.error());
    out_pipe = std::move(*p);
  }
  if (request.stderr_mode == StreamMode::Capture) {
    auto p = open_pipe();
    if (!p) return fail(p.error());
    err_pipe = std::move(*p);
  }
  auto target = [&](StreamMode mode, const Pipe& pipe) {
    switch (mode) {
      case StreamMode::Capture:
        return pipe.write.get();
      case StreamMode::Discard:
        return null_fd->get();
      case StreamMode::Inherit:
        return -1;
    }
    return null_fd->get();
  };
  ChildStreams streams{request.inherit_stdin ? -1 : null_fd->get(),
                       target(request.stdout_mode, out_pipe),
                       target(request.stderr_mode, err_pipe)};

  const auto started = std::chrono::steady_clock::now();
  auto pid = spawn(request, streams, Grouping::OwnGroup);
  if (!pid) return fail(pid.error());
  // Our copies of the write ends must go, or the pipes never reach EOF.
  out_pipe.write.reset();
  err_pipe.write.reset();
  null_fd->reset();

  const auto deadline = started + request.timeout;
  const Fd pidfd = open_pidfd(*pid);
  ProcessResult result;
  bool exited = false;
  int status = 0;

  auto drain = [&](Pipe& pipe, std::string& into) {
    if (pipe.read.valid() && !read_available(pipe.read, into)) pipe.read.reset();
  };

  while (true) {
    if (!exited) {
      const pid_t r = ::waitpid(*pid, &status, WNOHANG);
      if (r == *pid) {
        exited = true;
        record_status(status, result);
      } else if (r < 0 && errno != EINTR) {
        // Reaped elsewhere (SIGCHLD ignored): the status is lost, which
        // counts as a failed run.
        exited = true;
      }
    }
    if (exited) {
      // What the child wrote is in the pipes now. Do not wait for EOF: a
      // process it left behind may hold the pipes open for ever.
      drain(out_pipe, result.stdout_text);
      drain(err_pipe, result.stderr_text);
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(-*pid, SIGKILL);
      ::kill(*pid, SIGKILL);
      if (wait_blocking(*pid, status) == *pid) record_status(status, result);
      result.timed_out = true;
      drain(out_pipe, result.stdout_text);
      drain(err_pipe, result.stderr_text);
      break;
    }

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int out_slot = -1;
    int err_slot = -1;
    if (out_pipe.read.valid()) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out_pipe.read.get(), POLLIN, 0};
    }
    if (err_pipe.read.valid()) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err_pipe.read.get(), POLLIN, 0};
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd.valid()) {
      fds[count++] = {pidfd.get(), POLLIN, 0};
    } else {
      wait = std::min(wait, std::chrono::milliseconds(10));
    }
    const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Polling itself failed; fall back to short sleeps rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (out_slot >= 0 && fds[static_cast<std::size_t>(out_slot)].revents != 0) {
      drain(out_pipe, result.stdout_text);
    }
    if (err_slot >= 0 && fds[static_cast<std::size_t>(err_slot)].revents != 0) {
      drain(err_pipe, result.stderr_text);
    }
  }
  return result;
}

Status PosixProcessRunner::spawn_detached(const ProcessRequest& request) {
  auto null_fd = open_null();
  if (!null_fd) return fail(null_fd.error());
  auto target = [&](StreamMode mode) { return mode == StreamMode::Inherit ? -1 : null_fd->get(); };
  ChildStreams streams{request.inherit_stdin ? -1 : null_fd->get(), target(request.stdout_mode),
                       target(request.stderr_mode)};
  auto pid = spawn(request, streams, Grouping::OwnSession);
  if (!pid) return fail(pid.error());

  const pid_t child = *pid;
  try {
    std::thread([child] {
      int status = 0;
      wait_blocking(child, status);
    }).detach();
  } catch (const std::system_error& e) {
    // The child runs on; it stays a zombie once it ends until we exit.
    log::warn(kLogTarget, "cannot start the reaper of a detached child", {{"error", e.what()}});
  }
  return {};
}

}  // namespace tandrel::platform
