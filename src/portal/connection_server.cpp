#include "portal/connection_server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http_head/body_framing.hpp"
#include "http_head/request_limited_stream.hpp"
#include "http_head/socket_addresses.hpp"
#include "http_head/strict_head.hpp"
#include "portal/client_address.hpp"
#include "portal/tls_files.hpp"

namespace tandrel::portal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bodies up to this size are read at once, outside the body budget: each
// costs no more than a head may.
constexpr std::size_t kSmallBody = std::size_t{64} << 10;
// At a stop, what a worker has taken still has this long to be answered.
constexpr auto kStopGrace = 1s;
// After a refusal, or with bytes left unread, the client's further bytes
// are read and dropped for a while before the close: a socket closed with
// unread bytes is reset, and the reset can take the answer with it.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = std::size_t{4} << 20;
// Deadlines are looked at this often.
constexpr auto kSweepEvery = 50ms;
// Out of descriptors, accepting is paused this long rather than spun on.
constexpr auto kAcceptPause = 50ms;
constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;

// A request read whole, for a worker to answer. While a worker has it, the
// connection's socket and TLS state are the worker's alone.
struct Job {
  std::uint64_t id = 0;
  std::string request;
  std::string ip;
  int port = 0;
  std::string address;  // what it counts against
  int fd = -1;
  SSL* ssl = nullptr;
  bool unread = false;  // the client sent bytes that are not read
  Clock::time_point deadline;
};

// A worker's answer and how much of it it wrote out; none when the request
// was dropped or the connection failed.
struct Done {
  std::uint64_t id = 0;
  std::optional<std::string> answer;
  std::size_t written = 0;
  bool closed = false;  // answered whole and closed by the worker
};

// What httplib reads the request from and writes the answer to: memory
// only, so a worker never waits on a client.
class ExchangeStream final : public httplib::Stream {
 public:
  ExchangeStream(const Job& job, std::string& answer, const std::string& local_ip, int local_port)
      : job_(job), answer_(answer), local_ip_(local_ip), local_port_(local_port) {}

  bool is_readable() const override { return at_ < job_.request.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, job_.request.size() - at_);
    std::memcpy(ptr, job_.request.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = job_.ip;
    port = job_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const Job& job_;
  std::string& answer_;
  const std::string& local_ip_;
  int local_port_;
  std::size_t at_ = 0;
};

// A worker waiting to be handed a request.
struct IdleWorker {
  std::condition_variable wake;
  std::optional<Job> given;
};

enum class Phase { handshake, head, body, paused, working, writing, draining, closed };

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  std::string ip;
  int port = 0;
  std::string address;   // what it counts against
  bool counted = false;  // still counted against its address
  Phase phase = Phase::head;
  Clock::time_point accepted;
  Clock::time_point last_progress;
  Clock::time_point phase_end = Clock::time_point::max();
  std::uint32_t events = 0;  // registered with epoll; 0: not registered
  std::string in;
  http_head::StrictHeadReader head{http_head::kDefaultHeadLimit};
  std::size_t body_length = 0;
  std::size_t reserved = 0;     // of the body budget
  bool wants_continue = false;  // the client waits for "100 Continue"
  bool refused = false;         // its body is refused unread
  bool extra = false;           // it sent bytes past its request
  std::string out;
  std::size_t out_at = 0;
  std::size_t drained = 0;

  std::size_t request_size() const { return head.size() + (refused ? 0 : body_length); }
};

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

}  // namespace

struct ConnectionServer::Impl {
  Routes* routes = nullptr;
  ConnectionLimits limits;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  int port = 0;
  std::string local_ip;
  std::atomic<bool> stop_requested = false;

  // Shared between the front and the workers.
  std::mutex mutex;
  // Workers with nothing to do, the one idle the shortest time last: it is
  // handed the next request, as its thread, stack and caches are still
  // warm, which at light load saves a good part of each request's time over
  // waking the longest-idle one.
  std::vector<IdleWorker*> idle;
  std::deque<Job> jobs;
  std::vector<Done> done;
  bool workers_leave = false;

  // Open exchanges per client address: taken by the front at accept, given
  // back by a worker as it answers.
  std::mutex address_mutex;
  std::unordered_map<std::string, std::size_t> open_by_address;

  // The front's own.
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::vector<std::uint64_t> closed;
  std::deque<std::uint64_t> paused;  // waiting for the body budget, oldest first
  std::size_t budget_used = 0;
  bool resuming = false;
  std::uint64_t next_id = 2;
  bool listening = true;
  Clock::time_point accept_again = Clock::time_point::min();
  bool stopping = false;
  Clock::time_point grace_end;

  ~Impl() {
    for (auto& [id, c] : connections) {
      if (c->ssl) SSL_free(c->ssl);
      if (c->fd >= 0) ::close(c->fd);
    }
    for (const int fd : {listen_fd, epoll_fd, wake_fd}) {
      if (fd >= 0) ::close(fd);
    }
    if (tls) SSL_CTX_free(tls);
  }

  // --- epoll and bookkeeping -------------------------------------------

  void watch(Connection& c, std::uint32_t events) {
    if (events == c.events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (events == 0) {
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    } else {
      ::epoll_ctl(epoll_fd, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
    }
    c.events = events;
  }

  void watch_listener(bool on) {
    if (on == listening || listen_fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    ::epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_fd, &ev);
    listening = on;
  }

  bool admit(const std::string& address) {
    std::lock_guard lock(address_mutex);
    std::size_t& open = open_by_address[address];
    if (limits.per_address > 0 && open >= limits.per_address) {
      if (open == 0) open_by_address.erase(address);
      return false;
    }
    ++open;
    return true;
  }

  void release_address(Connection& c) {
    if (!c.counted) return;
    c.counted = false;
    release_address(c.address);
  }

  void release_address(const std::string& address) {
    std::lock_guard lock(address_mutex);
    const auto it = open_by_address.find(address);
    if (it != open_by_address.end() && --it->second == 0) open_by_address.erase(it);
  }

  void release_budget(Connection& c) {
    if (c.reserved == 0) return;
    budget_used -= c.reserved;
    c.reserved = 0;
    resume_paused();
  }

  bool reserve(Connection& c) {
    if (budget_used > 0 && budget_used + c.body_length > limits.body_budget) return false;
    budget_used += c.body_length;
    c.reserved = c.body_length;
    return true;
  }

  void close(Connection& c) {
    if (c.phase == Phase::closed) return;
    c.phase = Phase::closed;
    if (c.ssl) SSL_free(c.ssl);
    c.ssl = nullptr;
    if (c.fd >= 0) ::close(c.fd);  // also takes it out of epoll
    c.events = 0;
    c.in = {};
    c.out = {};
    release_address(c);
    closed.push_back(c.id);
    release_budget(c);
  }

  Connection* find(std::uint64_t id) {
    const auto it = connections.find(id);
    return it == connections.end() || it->second->phase == Phase::closed ? nullptr
                                                                         : it->second.get();
  }

  // --- reading and writing without blocking ----------------------------

  // >0: bytes read; 0: the end, or a fault; -1: nothing yet (and the
  // connection is watched for what it waits for).
  ssize_t receive(Connection& c, char* buffer, std::size_t size) {
    if (c.ssl) {
      ERR_clear_error();
      const int n = SSL_read(c.ssl, buffer, static_cast<int>(size));
      if (n > 0) return n;
      return tls_wait(c, n) ? -1 : 0;
    }
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      watch(c, EPOLLIN);
      return -1;
    }
  }

  // As receive(), for writing.
  ssize_t transmit(Connection& c, const char* data, std::size_t size) {
    const std::size_t want = std::min<std::size_t>(size, 1 << 20);
    if (c.ssl) {
      ERR_clear_error();
      const int n = SSL_write(c.ssl, data, static_cast<int>(want));
      if (n > 0) return n;
      return tls_wait(c, n) ? -1 : 0;
    }
    for (;;) {
      const ssize_t n = ::send(c.fd, data, want, MSG_NOSIGNAL);
      if (n > 0) return n;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, EPOLLOUT);
        return -1;
      }
      return 0;
    }
  }

  // After a TLS call returned `n`: true when it waits for the socket (now
  // watched for it), false on a fault or the end.
  bool tls_wait(Connection& c, int n) {
    switch (SSL_get_error(c.ssl, n)) {
      case SSL_ERROR_WANT_READ:
        watch(c, EPOLLIN);
        return true;
      case SSL_ERROR_WANT_WRITE:
        watch(c, EPOLLOUT);
        return true;
      default:
        ERR_clear_error();
        return false;
    }
  }

  // --- the phases of a connection --------------------------------------

  void accept_ready(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage peer{};
      socklen_t peer_size = sizeof peer;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: try again after a pause rather than spin.
          watch_listener(false);
          accept_again = now + kAcceptPause;
        }
        return;
      }
      std::string address = client_address_key(peer);
      if (stopping || (connections.size() >= limits.backlog && !make_room()) || !admit(address)) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->id = next_id++;
      c->fd = fd;
      c->address = std::move(address);
      c->counted = true;
      c->accepted = c->last_progress = now;
      http_head::address_ip_and_port(peer, c->ip, c->port);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (tls) {
        c->ssl = SSL_new(tls);
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
          ERR_clear_error();
          if (c->ssl) SSL_free(c->ssl);
          ::close(fd);
          release_address(*c);
          continue;
        }
        SSL_set_accept_state(c->ssl);
        c->phase = Phase::handshake;
      }
      Connection& added = *c;
      connections.emplace(added.id, std::move(c));
      // A device sends its request as soon as it is connected, so it is
      // often in already: read it now rather than after a round through
      // epoll (which reading arranges for when nothing has come yet).
      on_event(added, now);
    }
  }

  // With every place taken, the connection that has waited longest for its
  // head gives its place to the new one: a client that keeps many
  // connections open without sending makes room for others instead of
  // locking them out. False when every connection has sent its head.
  bool make_room() {
    Connection* oldest = nullptr;
    for (auto& [id, c] : connections) {
      if ((c->phase == Phase::handshake || c->phase == Phase::head) &&
          (!oldest || c->id < oldest->id)) {  // ids grow with accept order
        oldest = c.get();
      }
    }
    if (!oldest) return false;
    close(*oldest);
    bury();
    return true;
  }

  void on_event(Connection& c, Clock::time_point now) {
    switch (c.phase) {
      case Phase::handshake:
        return handshake(c, now);
      case Phase::head:
      case Phase::body:
        return read_request(c, now);
      case Phase::writing:
        return write_answer(c, now);
      case Phase::draining:
        return drain(c);
      default:
        return;
    }
  }

  void handshake(Connection& c, Clock::time_point now) {
    ERR_clear_error();
    const int n = SSL_do_handshake(c.ssl);
    if (n == 1) {
      c.phase = Phase::head;
      c.last_progress = now;
      return read_request(c, now);
    }
    if (!tls_wait(c, n)) close(c);
  }

  void read_request(Connection& c, Clock::time_point now) {
    char buffer[16 * 1024];
    while (c.phase == Phase::head || c.phase == Phase::body) {
      std::size_t want = sizeof buffer;
      // One byte past the request tells whether the client sent more.
      if (c.phase == Phase::body) want = std::min(want, c.request_size() + 1 - c.in.size());
      const ssize_t n = receive(c, buffer, want);
      if (n < 0) return;
      if (n == 0) return close(c);
      c.last_progress = now;
      c.in.append(buffer, static_cast<std::size_t>(n));
      if (c.phase == Phase::head) {
        switch (c.head.read(c.in)) {
          case http_head::StrictHeadReader::State::incomplete:
            continue;
          case http_head::StrictHeadReader::State::refused:
            return refuse_head(c, now);
          case http_head::StrictHeadReader::State::complete:
            on_head(c, now);
            break;
        }
      }
      if (c.phase == Phase::body && c.in.size() >= c.request_size()) dispatch(c);
    }
  }

  // A head that is not to be read: answered from here (no worker needed)
  // and never logged as a request, since it is none.
  void refuse_head(Connection& c, Clock::time_point now) {
    const std::string text = c.head.refusal_reason() + "\n";
    const int status = c.head.refusal_status();
    if (routes->front_refusal) routes->front_refusal(c.ip, status, c.head.refusal_reason());
    c.out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    c.refused = true;
    c.in = {};
    c.out_at = 0;
    release_address(c);
    start_writing(c, now);
  }

  void on_head(Connection& c, Clock::time_point now) {
    const auto framing = http_head::check_body_framing(c.head.as_request(), routes->max_body());
    const auto* length = std::get_if<std::size_t>(&framing);
    if (!length) {
      // httplib refuses it from the same head, in its words, and logs it.
      c.refused = true;
      return dispatch(c);
    }
    c.body_length = *length;
    const std::string* expect = c.head.field("Expect");
    c.wants_continue =
        expect && c.body_length > 0 && ::strcasecmp(expect->c_str(), "100-continue") == 0;
    const std::size_t blocks = (c.body_length + kSmallBody - 1) / kSmallBody;
    c.phase_end =
        std::min(now + limits.body_deadline + limits.body_time_per_64k * static_cast<long>(blocks),
                 c.accepted + limits.deadline);
    if (c.body_length > kSmallBody && (!paused.empty() || !reserve(c))) {
      c.phase = Phase::paused;
      watch(c, 0);
      paused.push_back(c.id);
      return;
    }
    start_body(c);
  }

  void start_body(Connection& c) {
    c.phase = Phase::body;
    if (c.in.size() >= c.request_size()) return;
    if (c.wants_continue) {
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      // A few bytes on a connection that has sent only its head: they fit.
      if (transmit(c, kContinue, sizeof kContinue - 1) != sizeof kContinue - 1) return close(c);
    }
    watch(c, EPOLLIN);
  }

  void resume_paused() {
    if (resuming || stopping) return;
    resuming = true;
    while (!paused.empty()) {
      Connection* c = find(paused.front());
      if (!c || c->phase != Phase::paused) {
        paused.pop_front();
        continue;
      }
      if (!reserve(*c)) break;
      paused.pop_front();
      start_body(*c);
      // What TLS has already taken off the socket is read now: the socket
      // may never be readable again for it.
      const auto now = Clock::now();
      if (c->phase == Phase::body && c->in.size() >= c->request_size()) dispatch(*c);
      if (c->phase == Phase::body) read_request(*c, now);
    }
    resuming = false;
  }

  void dispatch(Connection& c) {
    // Out of epoll before the worker has the socket, which it may close.
    watch(c, 0);
    c.phase = Phase::working;
    c.extra = c.in.size() > c.request_size();
    Job job;
    job.id = c.id;
    job.ip = c.ip;
    job.port = c.port;
    job.deadline = c.accepted + limits.deadline;
    job.address = c.address;
    job.fd = c.fd;
    job.ssl = c.ssl;
    job.unread = c.refused || c.extra;
    // The "100 Continue" has been sent from here: httplib is not to send
    // another.
    job.request = c.head.canonical(c.wants_continue ? "Expect" : "");
    if (!c.refused) job.request.append(c.in, c.head.size(), c.body_length);
    c.in = {};
    IdleWorker* worker = nullptr;
    {
      std::lock_guard lock(mutex);
      if (idle.empty()) {
        jobs.push_back(std::move(job));
      } else {
        worker = idle.back();
        idle.pop_back();
        worker->given = std::move(job);
      }
    }
    if (worker) worker->wake.notify_one();
  }

  void on_done(Done& d, Clock::time_point now) {
    Connection* c = find(d.id);
    if (!c || c->phase != Phase::working) return;
    c->counted = false;  // given back by the worker
    if (d.closed) c->fd = -1;
    release_budget(*c);
    if (!d.answer || d.answer->empty()) return close(*c);
    c->out = std::move(*d.answer);
    c->out_at = d.written;
    start_writing(*c, now);
  }

  // Writes out what is left of the answer (c.out from c.out_at).
  void start_writing(Connection& c, Clock::time_point now) {
    c.phase = Phase::writing;
    c.last_progress = now;
    c.phase_end = std::max(c.accepted + limits.deadline, now + limits.idle);
    write_answer(c, now);
  }

  void write_answer(Connection& c, Clock::time_point now) {
    while (c.out_at < c.out.size()) {
      const ssize_t n = transmit(c, c.out.data() + c.out_at, c.out.size() - c.out_at);
      if (n < 0) return;
      if (n == 0) return close(c);
      c.out_at += static_cast<std::size_t>(n);
      c.last_progress = now;
    }
    finish(c, now);
  }

  // The answer is out: close, gently when the client may still be sending.
  void finish(Connection& c, Clock::time_point now) {
    c.out = {};
    bool unread = c.refused || c.extra;
    if (!unread) {
      char byte;
      unread = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    if (c.ssl) {
      SSL_shutdown(c.ssl);  // one try; the peer's answer is not awaited
      ERR_clear_error();
    }
    if (!unread) return close(c);
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::draining;
    c.phase_end = now + kLingerTime;
    watch(c, EPOLLIN);
    drain(c);
  }

  void drain(Connection& c) {
    char sink[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(c.fd, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return close(c);
      c.drained += static_cast<std::size_t>(n);
      if (c.drained > kLingerBytes) return close(c);
    }
  }

  Clock::time_point expiry(const Connection& c) const {
    const auto whole = c.accepted + limits.deadline;
    const auto stalled = c.last_progress + limits.idle;
    switch (c.phase) {
      case Phase::handshake:
      case Phase::head:
        return std::min({whole, c.accepted + limits.head_deadline, stalled});
      case Phase::body:
      case Phase::writing:
        return std::min(c.phase_end, stalled);
      case Phase::paused:
      case Phase::draining:
        return c.phase_end;
      default:
        return Clock::time_point::max();
    }
  }

  void sweep(Clock::time_point now) {
    if (!listening && !stopping && now >= accept_again) watch_listener(true);
    for (auto& [id, c] : connections) {
      if (c->phase != Phase::closed && expiry(*c) <= now) close(*c);
    }
    // A body given up while waiting may have been all that kept the next
    // one waiting.
    resume_paused();
  }

  void bury() {
    for (const std::uint64_t id : closed) connections.erase(id);
    closed.clear();
  }

  void take_done(Clock::time_point now) {
    std::vector<Done> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(done);
    }
    for (Done& d : finished) on_done(d, now);
  }

  // Connections still being read are closed at once; requests taken by a
  // worker, or being answered, have the grace time.
  void begin_stop(Clock::time_point now) {
    stopping = true;
    grace_end = now + kStopGrace;
    watch_listener(false);
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(jobs);
    }
    for (const Job& job : dropped) {
      if (Connection* c = find(job.id)) close(*c);
    }
    for (auto& [id, c] : connections) {
      if (c->phase != Phase::working && c->phase != Phase::writing) close(*c);
    }
    bury();
  }

  bool answering() const {
    return std::any_of(connections.begin(), connections.end(), [](const auto& entry) {
      return entry.second->phase == Phase::working || entry.second->phase == Phase::writing;
    });
  }

  void front() {
    epoll_event events[256];
    auto next_sweep = Clock::now() + kSweepEvery;
    for (;;) {
      auto now = Clock::now();
      if (stop_requested.load() && !stopping) begin_stop(now);
      if (stopping && (now >= grace_end || !answering())) break;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - now);
      const int n =
          ::epoll_wait(epoll_fd, events, 256, std::max(0, static_cast<int>(wait.count())));
      if (n < 0 && errno != EINTR) break;
      now = Clock::now();
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kListenId) {
          if (!stopping) accept_ready(now);
        } else if (id == kWakeId) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
        } else if (Connection* c = find(id)) {
          on_event(*c, now);
        }
      }
      take_done(now);
      if (now >= next_sweep) {
        sweep(now);
        next_sweep = now + kSweepEvery;
      }
      bury();
    }
    // What a worker still has is closed once the workers are gone.
    for (auto& [id, c] : connections) {
      if (c->phase != Phase::working) close(*c);
    }
    bury();
  }

  // Once no worker is left.
  void close_all() {
    for (auto& [id, c] : connections) close(*c);
    bury();
  }

  // Writes as much of the answer as the socket takes now; false when the
  // connection failed. The rest is left to the front.
  static bool write_now(const Job& job, const std::string& answer, std::size_t& written) {
    while (written < answer.size()) {
      const std::size_t want = std::min<std::size_t>(answer.size() - written, 1 << 20);
      if (job.ssl) {
        ERR_clear_error();
        const int n = SSL_write(job.ssl, answer.data() + written, static_cast<int>(want));
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          continue;
        }
        const int error = SSL_get_error(job.ssl, n);
        ERR_clear_error();
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
      }
      const ssize_t n = ::send(job.fd, answer.data() + written, want, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    return true;
  }

  // The next request for the worker `self`; none once the workers leave
  // (what the front still holds for them is closed after).
  std::optional<Job> next_job(IdleWorker& self) {
    std::unique_lock lock(mutex);
    if (!workers_leave && !jobs.empty()) {
      Job job = std::move(jobs.front());
      jobs.pop_front();
      return job;
    }
    if (!workers_leave) {
      idle.push_back(&self);
      self.wake.wait(lock, [&] { return workers_leave || self.given.has_value(); });
    }
    if (!workers_leave) return std::exchange(self.given, std::nullopt);
    self.given.reset();
    if (const auto it = std::find(idle.begin(), idle.end(), &self); it != idle.end()) {
      idle.erase(it);
    }
    return std::nullopt;
  }

  // Closes a connection answered whole, unless the client may still be
  // sending (it is then drained by the front). True when closed.
  static bool close_now(const Job& job) {
    char byte;
    if (job.unread || ::recv(job.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
    if (job.ssl) {
      SSL_shutdown(job.ssl);  // one try; the peer's answer is not awaited
      ERR_clear_error();
    }
    ::close(job.fd);
    return true;
  }

  void work(IdleWorker& self) {
    for (;;) {
      std::optional<Job> next = next_job(self);
      if (!next) return;
      Job& job = *next;
      Done d;
      d.id = job.id;
      if (Clock::now() < job.deadline) {
        std::string answer;
        try {
          ExchangeStream stream(job, answer, local_ip, port);
          routes->serve_read_request(stream);
        } catch (...) {
          // A handler's fault ends this connection, never the portal.
          answer.clear();
        }
        // Its exchange is over: the address may open another at once,
        // even before the client has read the answer.
        release_address(job.address);
        // Written from here when the socket takes it, as it almost always
        // does, which spares the answer a trip through the front.
        if (!answer.empty() && write_now(job, answer, d.written)) {
          d.closed = d.written == answer.size() && close_now(job);
          d.answer = std::move(answer);
        }
      } else {
        release_address(job.address);
      }
      // An exchange closed here only has its bookkeeping left, which the
      // front does when it next wakes anyway.
      bool wake = !d.closed;
      {
        std::lock_guard lock(mutex);
        // The front takes every answer at once: one wake for all of them.
        wake = wake && done.empty();
        done.push_back(std::move(d));
      }
      if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_fd, &one, sizeof one);
      }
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
    if (auto used = use_tls_files(impl->tls, *tls); !used) return fail(used.error());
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
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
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
  http_head::local_ip_and_port(impl->listen_fd, impl->local_ip, impl->port);
  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->epoll_fd < 0 || impl->wake_fd < 0) {
    return fail(TandrelError::io(std::string("epoll: ") + std::strerror(errno)));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenId;
  ::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->listen_fd, &ev);
  ev.data.u64 = kWakeId;
  ::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->wake_fd, &ev);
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
  for (std::size_t i = 0; i < std::max<std::size_t>(impl_->limits.workers, 1); ++i) {
    places.push_back(std::make_unique<IdleWorker>());
    workers.emplace_back([this, place = places.back().get()] { impl_->work(*place); });
  }
  impl_->front();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->workers_leave = true;
    for (IdleWorker* worker : impl_->idle) worker->wake.notify_one();
  }
  for (auto& t : workers) t.join();
  // What the workers closed themselves is not closed again.
  impl_->take_done(Clock::now());
  impl_->close_all();
}

void ConnectionServer::stop() {
  impl_->stop_requested.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
}

}  // namespace tandrel::portal
