/*
 * Keeps one instance running per user and passes a later launch's arguments and folder to it.
 * claim_single_instance takes an exclusive flock on instance.lock in a private runtime folder. The
 * winner becomes Owner, and its Impl thread serves instance.sock. A later launch instead sends
 * {"argv":…,"cwd":…} over that socket, waits for "ok\n" and reports HandedOver. The guard holds
 * the lock, listener and thread until its destructor wakes the thread through a pipe and joins it.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/expected.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace tandrel::shell {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// The owner reads at most 64 KiB for at most one second per connection. A later launch keeps
// trying for two seconds in all, pausing 50 ms between tries.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(1);
constexpr auto kHandoverTimeout = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr std::string_view kAck = "ok\n";

std::string os_text(int err) {
  return std::strerror(err);
}

// Owns one descriptor and closes it on destruction or reset. A move transfers it and leaves the
// source at -1; the declared moves make copies unavailable.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Creates the folder (0700) when missing and checks that it can be trusted:
// a real folder, owned by us, with no access for anyone else.
expected<void, std::string> prepare_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // in case the umask took owner bits
  } else if (errno != EEXIST) {
    return unexpected<std::string>("cannot create " + dir.string() + ": " + os_text(errno));
  }
  struct stat st {};
  // lstat does not follow a symlink, so a link in the folder's place fails the folder test. The
  // mode must be exactly 0700, with no setuid, setgid or sticky bit, so 0750 or 01700 is refused.
  if (::lstat(dir.c_str(), &st) != 0)
    return unexpected<std::string>("cannot inspect " + dir.string() + ": " + os_text(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected<std::string>(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid())
    return unexpected<std::string>(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700)
    return unexpected<std::string>(dir.string() + " is open to other users");
  return {};
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must hold the path and its closing NUL; on Linux it has 108 bytes, so paths of up to
  // 107 characters fit.
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the credentials of the process at the other end; a failed query counts as
  // not us.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes its side, the limit or the deadline.
std::string read_message(int fd, Clock::time_point deadline) {
  std::string data;
  char buf[4096];
  // The message ends when the peer shuts its side and recv returns 0. Bytes beyond 64 KiB are
  // dropped, so a 70 KiB message yields its first 65536 bytes.
  while (data.size() < kMaxMessage && wait_ready(fd, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(
                         std::min<ssize_t>(n, static_cast<ssize_t>(kMaxMessage - data.size()))));
  }
  return data;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string encode_message(const std::vector<std::string>& argv, const std::string& cwd) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_string_list(object.key("argv"), argv);
  json::write_string(object.key("cwd"), cwd);
  object.close();
  return out;
}

// The message's argv and cwd; anything unexpected is dropped (the content
// changes nothing but what the callback is told).
void decode_message(const std::string& text, std::vector<std::string>& argv, std::string& cwd) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return;
  if (auto it = value->find("argv"); it != value->end() && it->is_array()) {
    for (const auto& a : *it) {
      if (a.is_string()) argv.push_back(a.get<std::string>());
    }
  }
  if (auto it = value->find("cwd"); it != value->end() && it->is_string()) {
    cwd = it->get<std::string>();
  }
}

}  // namespace

struct InstanceGuard::Impl {
  Fd lock;
  Fd listener;
  Fd wake_read, wake_write;
  OnSecondInstance on_second;
  std::thread thread;

  void serve() {
    for (;;) {
      // The wake pipe sits beside the listener so the destructor can end the blocking poll; any
      // event on it, even an error, ends the loop.
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // Connections are handled one at a time on this thread, so a slow sender holds the next
      // launch back for up to kReadTimeout.
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn || !peer_is_us(conn.get())) continue;
      std::vector<std::string> argv;
      std::string cwd;
      decode_message(read_message(conn.get(), Clock::now() + kReadTimeout), argv, cwd);
      // The callback runs on this thread, before the acknowledgement is sent. The sender waits for
      // that answer only until its own two-second limit.
      if (on_second) on_second(std::move(argv), std::move(cwd));
      send_all(conn.get(), kAck);
    }
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceGuard::~InstanceGuard() {
  // The thread runs only if listening started; one byte on the pipe wakes poll in serve, and join
  // waits for it to return. The descriptors close afterwards as members are destroyed, and closing
  // the lock releases the flock.
  if (impl_->thread.joinable()) {
    const char byte = 1;
    (void)!::write(impl_->wake_write.get(), &byte, 1);
    impl_->thread.join();
  }
}

namespace {

// Binds and listens; the lock is already ours, so an old socket file is
// left over from an instance that ended and may go.
Status start_listening(InstanceGuard::Impl& impl, const fs::path& socket_path) {
  const auto addr = socket_address(socket_path);
  if (!addr) return fail(TandrelError::other("socket path too long: " + socket_path.string()));
  ::unlink(socket_path.c_str());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(TandrelError::other("cannot create socket: " + os_text(errno)));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(sock.get(), 16) != 0) {
    return fail(
        TandrelError::other("cannot listen on " + socket_path.string() + ": " + os_text(errno)));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(TandrelError::other("cannot create pipe: " + os_text(errno)));
  }
  impl.wake_read = Fd(wake[0]);
  impl.wake_write = Fd(wake[1]);
  impl.listener = std::move(sock);
  // The thread keeps a reference to impl, which lives on the heap inside the guard, so the
  // reference stays valid until the destructor joins.
  impl.thread = std::thread([&impl] { impl.serve(); });
  return {};
}

enum class Handover { Done, Retry, Refused };

Handover try_handover(const fs::path& socket_path, const std::string& message,
                      std::string& problem) {
  struct stat st {};
  // A missing file means the owner holds the lock but has not bound yet, so the launch retries
  // rather than failing.
  if (::lstat(socket_path.c_str(), &st) != 0) return Handover::Retry;  // not bound yet
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    problem = socket_path.string() + " is not a socket of this user";
    return Handover::Refused;
  }
  const auto addr = socket_address(socket_path);
  if (!addr) {
    problem = "socket path too long: " + socket_path.string();
    return Handover::Refused;
  }
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Handover::Retry;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    problem = "cannot reach the running instance: " + os_text(errno);
    // A failed connect is retried: the file may be left over from an owner that just ended, and a
    // later round may then win the lock.
    return Handover::Retry;
  }
  if (!peer_is_us(sock.get())) {
    problem = "the running instance belongs to another user";
    return Handover::Refused;
  }
  // Shutting the write side ends the owner's read at once, instead of after its one-second
  // timeout.
  if (!send_all(sock.get(), message) || ::shutdown(sock.get(), SHUT_WR) != 0) {
    problem = "cannot send to the running instance";
    return Handover::Retry;
  }
  const std::string ack = read_message(sock.get(), Clock::now() + kHandoverTimeout);
  if (ack != kAck) {
    problem = "the running instance did not answer";
    return Handover::Retry;
  }
  return Handover::Done;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const fs::path& runtime_dir,
                                            const std::vector<std::string>& argv,
                                            const std::string& cwd, OnSecondInstance on_second) {
  InstanceClaim claim;
  // Folder and lock-file problems return a claim carrying the text, while a refused or timed-out
  // handover fails the Result.
  if (auto ready = prepare_private_dir(runtime_dir); !ready) {
    claim.problem = std::move(ready).error();
    return claim;
  }
  const fs::path lock_path = runtime_dir / "instance.lock";
  const fs::path socket_path = runtime_dir / "instance.sock";
  // O_NOFOLLOW makes the open fail if instance.lock is a symlink; the file serves only as the
  // flock target.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    claim.problem = "cannot open " + lock_path.string() + ": " + os_text(errno);
    return claim;
  }

  const std::string message = encode_message(argv, cwd);
  std::string problem = "the running instance did not answer";
  const auto deadline = Clock::now() + kHandoverTimeout;
  for (;;) {
    // The lock is tried again on every round, so if the owner exits while this launch waits, this
    // launch becomes the owner. For example, when an owner has not yet bound its socket, the loop
    // retries about every 50 ms, roughly 40 tries in two seconds.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto impl = std::make_unique<InstanceGuard::Impl>();
      impl->lock = std::move(lock);
      impl->on_second = std::move(on_second);
      // The guard is built before listening starts, so the thread's reference points to the Impl
      // inside it.
      InstanceGuard::Impl& ref = *impl;
      claim.role = InstanceRole::Owner;
      claim.guard = std::make_unique<InstanceGuard>(std::move(impl));
      // The lock alone still keeps later launches out (they then report
      // that nobody answers) when the socket cannot be served.
      if (auto listening = start_listening(ref, socket_path); !listening) {
        claim.problem = listening.error().message();
      }
      return claim;
    }
    // EWOULDBLOCK means another process holds the lock, and EINTR just repeats the round. Any
    // other error ends the claim with a problem and no guard.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.problem = "cannot lock " + lock_path.string() + ": " + os_text(errno);
      return claim;
    }
    switch (try_handover(socket_path, message, problem)) {
      case Handover::Done:
        claim.role = InstanceRole::HandedOver;
        return claim;
      case Handover::Refused:
        return fail(TandrelError::other(problem));
      case Handover::Retry:
        break;
    }
    if (Clock::now() >= deadline) return fail(TandrelError::other(problem));
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tandrel::shell
