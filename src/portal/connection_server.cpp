#include "portal/connection_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http_head/socket_addresses.hpp"

namespace tandrel::portal {
namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking socket (optionally under TLS) whose every wait is cut at
// the connection's deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, SSL* ssl, Clock::time_point deadline, std::chrono::milliseconds idle,
                 std::string peer_ip, int peer_port)
      : fd_(fd),
        ssl_(ssl),
        deadline_(deadline),
        idle_(idle),
        peer_ip_(std::move(peer_ip)),
        peer_port_(peer_port) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  // Waits until the socket is ready for the events; false at the deadline.
  bool wait(short events) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const auto limit = std::min(left, idle_);
    if (limit.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    for (;;) {
      const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  // Runs a TLS call until it completes, waiting for what it asks for.
  template <class Call>
  int tls_retry(Call&& call) {
    for (;;) {
      ERR_clear_error();
      const int n = call();
      if (n > 0) return n;
      switch (SSL_get_error(ssl_, n)) {
        case SSL_ERROR_WANT_READ:
          if (!wait(POLLIN)) return -1;
          break;
        case SSL_ERROR_WANT_WRITE:
          if (!wait(POLLOUT)) return -1;
          break;
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        default:
          return -1;
      }
    }
  }

  bool handshake() {
    return tls_retry([&] { return SSL_accept(ssl_); }) > 0;
  }

  bool is_readable() const override { return (ssl_ && SSL_pending(ssl_) > 0) || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 20));
    if (ssl_) return tls_retry([&] { return SSL_read(ssl_, ptr, want); });
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, static_cast<size_t>(want), 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLIN)) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 20));
    if (ssl_) return tls_retry([&] { return SSL_write(ssl_, ptr, want); });
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, static_cast<size_t>(want), MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT)) return -1;
    }
  }

  // As accept found it, without asking the system again.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_ip_;
    port = peer_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    http_head::local_ip_and_port(fd_, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
  Clock::time_point deadline_;
  std::chrono::milliseconds idle_;
  std::string peer_ip_;
  int peer_port_;
};

std::string tls_error_text() {
  char text[256] = "unknown TLS error";
  if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  return text;
}

// An accepted connection and where it came from.
struct Accepted {
  int fd = -1;
  Clock::time_point at;
  std::string ip;
  int port = 0;
};

}  // namespace

// A worker with nothing to do, waiting to be handed a connection.
struct IdleWorker {
  std::condition_variable wake;
  std::optional<Accepted> given;
};

struct ConnectionServer::Impl {
  Routes* routes = nullptr;
  ConnectionLimits limits;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  int port = 0;

  std::mutex mutex;
  std::deque<Accepted> waiting;  // oldest first; only while no worker is idle
  // The worker that went idle last is handed the next connection: its
  // thread, stack and caches are still warm, which at light load saves a
  // good part of each request's time over waking the longest-idle one.
  std::vector<IdleWorker*> idle;
  // Open connections (waiting or served) of each client address.
  std::unordered_map<std::string, std::size_t> open_by_address;
  std::atomic<bool> stopping = false;

  ~Impl() {
    for (const Accepted& a : waiting) ::close(a.fd);
    for (const int fd : {listen_fd, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (tls) SSL_CTX_free(tls);
  }

  // With the mutex held.
  bool admit(const std::string& ip) {
    std::size_t& open = open_by_address[ip];
    if (limits.per_address > 0 && open >= limits.per_address) return false;
    ++open;
    return true;
  }

  // With the mutex held.
  void release_locked(const std::string& ip) {
    const auto it = open_by_address.find(ip);
    if (it != open_by_address.end() && --it->second == 0) open_by_address.erase(it);
  }

  void close(const Accepted& a) {
    ::close(a.fd);
    std::lock_guard lock(mutex);
    release_locked(a.ip);
  }

  // Closes the waiting connections whose deadline has passed; when the
  // next one's passes (never: none waiting).
  Clock::time_point expire_waiting(Clock::time_point now) {
    std::lock_guard lock(mutex);
    while (!waiting.empty() && waiting.front().at + limits.deadline <= now) {
      ::close(waiting.front().fd);
      release_locked(waiting.front().ip);
      waiting.pop_front();
    }
    return waiting.empty() ? Clock::time_point::max() : waiting.front().at + limits.deadline;
  }

  void serve_one(const Accepted& a) {
    const auto deadline = a.at + limits.deadline;
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      if (!ssl || SSL_set_fd(ssl, a.fd) != 1) {
        if (ssl) SSL_free(ssl);
        return;
      }
    }
    // Until its head has come, a connection has the head's shorter time.
    DeadlineStream stream(a.fd, ssl, std::min(deadline, Clock::now() + limits.head_deadline),
                          limits.idle, a.ip, a.port);
    if (!ssl || stream.handshake()) {
      routes->serve_one(stream, [&] { stream.set_deadline(deadline); });
    }
    if (ssl) {
      SSL_shutdown(ssl);  // one try; the peer's answer is not awaited
      SSL_free(ssl);
    }
  }

  // The next connection for the worker `self` to serve; nothing once the
  // server stops.
  std::optional<Accepted> next_connection(IdleWorker& self) {
    std::unique_lock lock(mutex);
    if (!stopping && !waiting.empty()) {
      Accepted a = std::move(waiting.front());
      waiting.pop_front();
      return a;
    }
    if (!stopping) {
      idle.push_back(&self);
      self.wake.wait(lock, [&] { return stopping || self.given.has_value(); });
    }
    if (!stopping) return std::exchange(self.given, std::nullopt);
    if (self.given) {
      // Handed over as the server stopped: dropped like those still queued.
      ::close(self.given->fd);
      release_locked(self.given->ip);
      self.given.reset();
    }
    if (const auto it = std::find(idle.begin(), idle.end(), &self); it != idle.end())
      idle.erase(it);
    return std::nullopt;
  }

  // With the mutex held: gives the connection to the worker idle the
  // shortest time (returned, to be woken once the mutex is released), or
  // queues it. There is room: a worker idle or the queue short enough.
  IdleWorker* hand_over_locked(Accepted& a) {
    if (idle.empty()) {
      waiting.push_back(std::move(a));
      return nullptr;
    }
    IdleWorker* worker = idle.back();
    idle.pop_back();
    worker->given = std::move(a);
    return worker;
  }

  void work(IdleWorker& self) {
    for (;;) {
      auto next = next_connection(self);
      if (!next) return;
      const Accepted& a = *next;
      if (Clock::now() < a.at + limits.deadline) {
        try {
          serve_one(a);
        } catch (...) {
          // A handler's fault ends this connection, never the portal.
        }
      }
      close(a);
    }
  }

  void accept_loop() {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // No earlier than this has a waiting connection expired; the queue is
    // looked at only then, not at every accept.
    Clock::time_point sweep_at = Clock::time_point::max();
    while (!stopping) {
      int timeout = -1;
      if (sweep_at != Clock::time_point::max()) {
        const auto now = Clock::now();
        if (sweep_at <= now) sweep_at = expire_waiting(now);
        if (sweep_at != Clock::time_point::max()) {
          timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
              std::chrono::ceil<std::chrono::milliseconds>(sweep_at - now).count(), 1));
        }
      }
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      sockaddr_storage peer{};
      socklen_t peer_size = sizeof peer;
      Accepted a;
      a.fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (a.fd < 0) {
        // Out of descriptors or a connection gone before accept: go on
        // after a pause rather than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      a.at = Clock::now();
      http_head::address_ip_and_port(peer, a.ip, a.port);
      const int one = 1;
      ::setsockopt(a.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      bool taken = false;
      IdleWorker* to_wake = nullptr;
      {
        std::lock_guard lock(mutex);
        if (!stopping && (!idle.empty() || waiting.size() < limits.backlog) && admit(a.ip)) {
          // Connections are queued in the order they came, so the oldest
          // waiting one expires no later than this one.
          const auto expires = a.at + limits.deadline;
          to_wake = hand_over_locked(a);
          taken = true;
          if (!waiting.empty()) sweep_at = std::min(sweep_at, expires);
        }
      }
      if (to_wake) to_wake->wake.notify_one();
      if (!taken) ::close(a.fd);
    }
  }
};

ConnectionServer::ConnectionServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConnectionServer::~ConnectionServer() = default;

Result<std::unique_ptr<ConnectionServer>> ConnectionServer::bind(Routes& routes,
                                                                 const std::string& host, int port,
                                                                 const std::optional<TlsFiles>& tls,
                                                                 ConnectionLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->routes = &routes;
  impl->limits = limits;
  const std::string where = host + ":" + std::to_string(port);

  if (tls) {
    impl->tls = SSL_CTX_new(TLS_server_method());
    if (!impl->tls) return fail(TandrelError::other("TLS: " + tls_error_text()));
    SSL_CTX_set_min_proto_version(impl->tls, TLS1_2_VERSION);
    SSL_CTX_set_mode(impl->tls,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(impl->tls, tls->cert_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl->tls, tls->private_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(impl->tls) != 1) {
      return fail(TandrelError::other("cannot use the TLS certificate " + tls->cert_chain +
                                      " and key " + tls->private_key + ": " + tls_error_text()));
    }
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return fail(TandrelError::io("cannot listen on " + where + ": " + ::gai_strerror(rc)));
  }
  int error = 0;
  for (const addrinfo* a = found; a && impl->listen_fd < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      impl->listen_fd = fd;
    } else {
      error = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (impl->listen_fd < 0) {
    return fail(TandrelError::io("cannot listen on " + where + ": " + std::strerror(error)));
  }
  std::string bound_ip;
  http_head::local_ip_and_port(impl->listen_fd, bound_ip, impl->port);
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail(TandrelError::io(std::string("pipe: ") + std::strerror(errno)));
  }
  return std::unique_ptr<ConnectionServer>(new ConnectionServer(std::move(impl)));
}

int ConnectionServer::port() const {
  return impl_->port;
}

void ConnectionServer::run() {
  std::vector<std::thread> workers;
  // Each worker's place in the idle list outlives the worker, so that it
  // can be woken after the list's mutex is released.
  std::vector<std::unique_ptr<IdleWorker>> places;
  for (std::size_t i = 0; i < impl_->limits.workers; ++i) {
    places.push_back(std::make_unique<IdleWorker>());
    workers.emplace_back([this, place = places.back().get()] { impl_->work(*place); });
  }
  impl_->accept_loop();
  stop();
  for (auto& t : workers) t.join();
}

void ConnectionServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (IdleWorker* worker : impl_->idle) worker->wake.notify_one();
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &byte, 1);
}

}  // namespace tandrel::portal
