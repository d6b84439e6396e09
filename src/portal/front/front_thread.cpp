#include "portal/front/front_thread.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>

#include "http_head/body_framing.hpp"
#include "http_head/request_limited_stream.hpp"
#include "http_head/socket_addresses.hpp"
#include "http_head/strict_head.hpp"
#include "portal/front/client_address.hpp"
#include "portal/front/head_buffer.hpp"
#include "portal/front/worker_pool.hpp"

namespace tandrel::portal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bodies up to this size are read at once, held in one block of their
// size as heads are (each costs no more than a head may). Larger ones wait
// for the body budget and are kept in blocks this size.
constexpr std::size_t kSmallBody = std::size_t{64} << 10;
// A head's buffer grows by this much at a time (see HeadBuffer), each step
// claimed before it is made: never by doubling, which would hold up to
// twice the head.
constexpr std::size_t kHeadStep = std::size_t{16} << 10;
// An answer given at the end of a stop's grace (the routes give up a wait
// on something another process holds then, and say so to the client) has
// this much more to be written.
constexpr auto kLastAnswerTime = 1s;
// After a refusal, or with bytes left unread, the client's further bytes
// are read and dropped for a while before the close: a socket closed with
// unread bytes is reset, and the reset can take the answer with it.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = std::size_t{4} << 20;
// Deadlines are looked at this often.
constexpr auto kSweepEvery = 50ms;
// What an open connection costs beside the bytes it claims (its TLS
// session and buffers above all), for the trim after a burst.
constexpr std::size_t kPerConnection = std::size_t{32} << 10;
// Out of descriptors, accepting is paused this long rather than spun on.
constexpr auto kAcceptPause = 50ms;
// Connections taken per wake: the others are left to the other threads,
// so that a burst's handshakes are spread over the cores.
constexpr int kAcceptsPerWake = 4;
constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;

enum class Phase { handshake, head, body, paused, working, writing, draining, closed };

// The statuses StrictHeadReader refuses a head with.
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

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

struct FrontThread::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  std::string ip;
  int port = 0;
  std::string share;  // client_share_key
  Phase phase = Phase::head;
  Clock::time_point accepted;
  Clock::time_point phase_end = Clock::time_point::max();
  // When it last made progress (bytes of its head or body read, a TLS
  // handshake step, bytes of its answer written), in the clock's ticks; 0
  // until it makes any, for an accept is none. Read by the accounting too,
  // which picks whom to close by it.
  std::atomic<std::int64_t> progress_ticks = 0;
  std::uint32_t events = 0;  // registered with epoll; 0: not registered
  HeadBuffer in;             // what came before the head ended
  // Reads its head from `in`.
  http_head::StrictHeadReader head{http_head::kDefaultHeadLimit};
  std::size_t body_length = 0;
  std::size_t body_read = 0;
  std::deque<std::string> body;
  bool wants_continue = false;  // the client waits for "100 Continue"
  bool refused = false;         // its body is refused unread
  bool extra = false;           // it sent bytes past its request
  Answer out;
  std::size_t piece = 0;
  std::size_t piece_at = 0;
  std::size_t drained = 0;
};

struct FrontThread::Message {
  enum class Kind { answer, close, body_turn };
  Kind kind = Kind::close;
  std::uint64_t id = 0;
  Answer answer;
};

std::unique_ptr<FrontThread> FrontThread::make(std::size_t index, FrontShared& shared) {
  std::unique_ptr<FrontThread> front(new FrontThread(index, shared));
  if (front->epoll_fd_ < 0 || front->wake_fd_ < 0) return nullptr;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (::epoll_ctl(front->epoll_fd_, EPOLL_CTL_ADD, front->wake_fd_, &ev) != 0) return nullptr;
  front->watch_listener(true);
  return front;
}

FrontThread::FrontThread(std::size_t index, FrontShared& shared)
    : index_(index), shared_(shared), limits_(shared.limits) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The server has closed every connection through close_all() by now; what
// is left (a server never run) goes without its bookkeeping.
FrontThread::~FrontThread() {
  for (auto& [id, c] : connections_) {
    if (c->ssl) SSL_free(c->ssl);
    if (c->fd >= 0) ::close(c->fd);
  }
  for (const int fd : {epoll_fd_, wake_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// --- messages from other threads -----------------------------------------

void FrontThread::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void FrontThread::post(Message message) {
  bool was_empty = false;
  {
    std::lock_guard lock(mailbox_mutex_);
    was_empty = mailbox_.empty();
    mailbox_.push_back(std::move(message));
  }
  mail_waiting_.store(true, std::memory_order_release);
  // The thread takes the whole mailbox each time it wakes: one wake for
  // all that came meanwhile, and never none.
  if (was_empty) wake();
}

void FrontThread::post_answer(std::uint64_t id, Answer answer) {
  post({Message::Kind::answer, id, std::move(answer)});
}

void FrontThread::post_close(std::uint64_t id) {
  post({Message::Kind::close, id, {}});
}

void FrontThread::post_body_turn(std::uint64_t id) {
  post({Message::Kind::body_turn, id, {}});
}

void FrontThread::tell_owners(const std::vector<ConnectionRef>& refs) {
  for (const ConnectionRef& ref : refs) shared_.fronts[ref.owner]->post_body_turn(ref.id);
}

void FrontThread::take_messages(Clock::time_point now) {
  std::vector<Message> messages;
  {
    std::lock_guard lock(mailbox_mutex_);
    messages.swap(mailbox_);
    mail_waiting_.store(false, std::memory_order_relaxed);
  }
  for (Message& m : messages) {
    Connection* c = find(m.id);
    if (!c) continue;
    switch (m.kind) {
      case Message::Kind::answer:
        on_answer(*c, std::move(m.answer), now);
        break;
      case Message::Kind::close:
        // Its place went to another connection already.
        close(*c);
        break;
      case Message::Kind::body_turn:
        on_body_turn(*c, now);
        break;
    }
  }
}

// --- epoll and bookkeeping -----------------------------------------------

void FrontThread::watch(Connection& c, std::uint32_t events) {
  if (events == c.events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c.id;
  if (events == 0) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  } else {
    ::epoll_ctl(epoll_fd_, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
  }
  c.events = events;
}

void FrontThread::watch_listener(bool on) {
  if (on == listening_ || shared_.listen_fd < 0) return;
  epoll_event ev{};
  // Each new connection wakes one waiting thread, not all of them.
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenId;
  ::epoll_ctl(epoll_fd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, shared_.listen_fd, &ev);
  listening_ = on;
}

FrontThread::Connection* FrontThread::find(std::uint64_t id) {
  const auto it = connections_.find(id);
  return it == connections_.end() || it->second->phase == Phase::closed ? nullptr
                                                                        : it->second.get();
}

// The one close: nothing touches the connection's TLS session or descriptor
// after it.
void FrontThread::close(Connection& c) {
  if (c.phase == Phase::closed) return;
  c.phase = Phase::closed;
  if (c.ssl) SSL_free(c.ssl);
  c.ssl = nullptr;
  if (c.fd >= 0) ::close(c.fd);  // also takes it out of epoll
  c.fd = -1;
  c.events = 0;
  c.in.clear();
  c.body = {};
  c.out = {};
  closed_.push_back(c.id);
  shared_.accounting->release(c.id);
  tell_owners(shared_.budget->release(c.id));
}

bool FrontThread::claim(Connection& c, std::size_t total) {
  const Claim claim = shared_.budget->hold(c.id, total);
  for (const ConnectionRef& ref : claim.evicted) shared_.fronts[ref.owner]->post_close(ref.id);
  return claim.granted;
}

void FrontThread::bury() {
  for (const std::uint64_t id : closed_) connections_.erase(id);
  closed_.clear();
}

void FrontThread::progress(Connection& c, Clock::time_point now) {
  c.progress_ticks.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

// --- reading and writing without blocking --------------------------------

// >0: bytes read; 0: the end, or a fault; -1: nothing yet (and the
// connection is watched for what it waits for).
ssize_t FrontThread::receive(Connection& c, char* buffer, std::size_t size) {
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

void FrontThread::quick_ack(Connection& c) {
  const int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// As receive(), for writing.
ssize_t FrontThread::transmit(Connection& c, const char* data, std::size_t size) {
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
bool FrontThread::tls_wait(Connection& c, int n) {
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

// --- the phases of a connection ------------------------------------------

void FrontThread::accept_ready(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    // A close posted while the last one's handshake ran is done first.
    if (i > 0 && mail_waiting_.load(std::memory_order_acquire)) take_messages(Clock::now());
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    const int fd = ::accept4(shared_.listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: try again after a pause rather than spin.
        watch_listener(false);
        accept_again_ = now + kAcceptPause;
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->id = shared_.next_id.fetch_add(1);
    c->fd = fd;
    // Taken again for each: after a few handshakes the loop's time is
    // behind, and a newcomer is judged against others' progress by it.
    now = Clock::now();
    c->accepted = now;
    c->share = client_share_key(peer);
    const Admission admission =
        shared_.accounting->admit({.ref = {c->id, index_},
                                   .address = client_address_key(peer),
                                   .share = c->share,
                                   .progress = &c->progress_ticks,
                                   .accepted = now.time_since_epoch().count()});
    if (admission.evicted)
      shared_.fronts[admission.evicted->owner]->post_close(admission.evicted->id);
    if (!admission.admitted) {
      ::close(fd);
      continue;
    }
    shared_.budget->open({c->id, index_}, c->share);
    http_head::address_ip_and_port(peer, c->ip, c->port);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& added = *c;
    connections_.emplace(added.id, std::move(c));
    if (shared_.tls) {
      added.ssl = SSL_new(shared_.tls);
      if (!added.ssl || SSL_set_fd(added.ssl, fd) != 1) {
        ERR_clear_error();
        close(added);
        continue;
      }
      SSL_set_accept_state(added.ssl);
      added.phase = Phase::handshake;
    }
    // A device sends its request as soon as it is connected, so it is
    // often in already: read it now rather than after a round through
    // epoll (which reading arranges for when nothing has come yet).
    on_event(added, now);
  }
}

void FrontThread::on_event(Connection& c, Clock::time_point now) {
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

// A step that moved bytes either way is progress: a client on a slow line
// spends its round trips here, and is no idler for it.
void FrontThread::handshake(Connection& c, Clock::time_point now) {
  BIO* rbio = SSL_get_rbio(c.ssl);
  BIO* wbio = SSL_get_wbio(c.ssl);
  const auto moved = [&] {
    return (rbio ? BIO_number_read(rbio) : 0) + (wbio ? BIO_number_written(wbio) : 0);
  };
  const std::uint64_t before = moved();
  ERR_clear_error();
  const int n = SSL_do_handshake(c.ssl);
  if (n == 1 || moved() != before) progress(c, now);
  if (n == 1) {
    c.phase = Phase::head;
    return read_request(c, now);
  }
  if (!tls_wait(c, n)) close(c);
}

void FrontThread::read_request(Connection& c, Clock::time_point now) {
  char buffer[16 * 1024];
  bool got = false;
  while (c.phase == Phase::head || c.phase == Phase::body) {
    char* into = buffer;
    std::size_t want = sizeof buffer;
    if (c.phase == Phase::head) {
      // The head is read where it is kept, its room claimed first: a
      // connection the budget has no room for is closed.
      if (c.in.size() == c.in.capacity()) {
        if (!claim(c, c.in.capacity() + kHeadStep) || !c.in.grow(kHeadStep)) return close(c);
      }
      into = c.in.data() + c.in.size();
      want = c.in.capacity() - c.in.size();
    } else {
      // One byte past the request tells whether the client sent more.
      want = std::min(want, c.body_length + 1 - c.body_read);
    }
    const ssize_t n = receive(c, into, want);
    if (n < 0) {
      // The rest of the request is still to come. A client that writes
      // its head and body apart (two small segments, Nagle's rule on) holds
      // the body back until what it sent is acknowledged: acknowledge it
      // now, as a reader blocked in recv would, not after the delayed ACK.
      if (got) quick_ack(c);
      return;
    }
    if (n == 0) return close(c);
    got = true;
    progress(c, now);
    if (c.phase == Phase::body) {
      keep_body(c, buffer, static_cast<std::size_t>(n));
    } else {
      c.in.added(static_cast<std::size_t>(n));
      switch (c.head.read(c.in.view())) {
        case http_head::StrictHeadReader::State::incomplete:
          continue;
        case http_head::StrictHeadReader::State::refused:
          return refuse_head(c, now);
        case http_head::StrictHeadReader::State::complete:
          on_head(c, now);
          break;
      }
    }
    if (c.phase == Phase::body && c.body_read >= c.body_length) dispatch(c);
  }
}

// The body's bytes, in blocks no larger than kSmallBody, each made its
// final size at once (a small body is one block of its size); bytes past it
// only mark the request as followed by more.
void FrontThread::keep_body(Connection& c, const char* data, std::size_t size) {
  const std::size_t take = std::min(size, c.body_length - c.body_read);
  if (take < size) c.extra = true;
  std::size_t at = 0;
  while (at < take) {
    if (c.body.empty() || c.body.back().size() == c.body.back().capacity()) {
      c.body.emplace_back();
      c.body.back().reserve(std::min(kSmallBody, c.body_length - c.body_read));
    }
    std::string& block = c.body.back();
    const std::size_t n = std::min(take - at, block.capacity() - block.size());
    block.append(data + at, n);
    at += n;
    c.body_read += n;
  }
}

// A head that is not to be read: answered from here (no worker needed) and
// logged with the client's address.
void FrontThread::refuse_head(Connection& c, Clock::time_point now) {
  const int status = c.head.refusal_status();
  const std::string& why = c.head.refusal_reason();
  if (shared_.routes->front_refusal) shared_.routes->front_refusal(c.ip, status, why);
  const std::string text = why + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  c.refused = true;
  c.in.clear();
  claim(c, 0);
  const auto bytes = std::make_shared<const std::string>(answer);
  c.out.pieces.push_back({bytes, 0, bytes->size()});
  start_writing(c, now);
}

void FrontThread::on_head(Connection& c, Clock::time_point now) {
  const auto framing =
      http_head::check_body_framing(c.head.as_request(), shared_.routes->max_body());
  const auto* length = std::get_if<std::size_t>(&framing);
  if (!length) {
    // httplib refuses it from the same head, in its words, and logs it.
    c.refused = true;
    c.extra = c.in.size() > c.head.size();
    return dispatch(c);
  }
  c.body_length = *length;
  const auto expect = c.head.field("Expect");
  c.wants_continue = expect && c.body_length > 0 && same_text(*expect, "100-continue");
  const std::size_t blocks = (c.body_length + kSmallBody - 1) / kSmallBody;
  c.phase_end =
      std::min(now + limits_.body_deadline + limits_.body_time_per_64k * static_cast<long>(blocks),
               c.accepted + limits_.deadline);
  if (c.body_length > kSmallBody) {
    const Claim reserved = shared_.budget->reserve_body(c.id, c.body_length);
    for (const ConnectionRef& ref : reserved.evicted) shared_.fronts[ref.owner]->post_close(ref.id);
    if (!reserved.granted) {
      // Its turn comes by a message (or, when it was given up for another,
      // its close does); what came after its head waits with it.
      c.phase = Phase::paused;
      // It waits on us now: no idler to close for a newcomer.
      shared_.accounting->set_waiting(c.id, true);
      watch(c, 0);
      return;
    }
  } else if (c.body_length > 0 && !claim(c, c.in.capacity() + c.body_length)) {
    return close(c);
  }
  start_body(c);
}

void FrontThread::start_body(Connection& c) {
  c.phase = Phase::body;
  // What came after the head is the body's start (and maybe more). The
  // head's bytes stay where they are, for the reader.
  if (c.in.size() > c.head.size()) {
    keep_body(c, c.in.data() + c.head.size(), c.in.size() - c.head.size());
    c.in.cut(c.head.size());
  }
  if (c.body_read >= c.body_length) return;
  if (c.wants_continue) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    // A few bytes on a connection that has sent only its head: they fit.
    if (transmit(c, kContinue, sizeof kContinue - 1) != sizeof kContinue - 1) return close(c);
  }
  watch(c, EPOLLIN);
}

// The body budget has room for this one now (reserved for it already).
void FrontThread::on_body_turn(Connection& c, Clock::time_point now) {
  if (c.phase != Phase::paused) return;
  shared_.accounting->set_waiting(c.id, false);
  start_body(c);
  if (c.phase != Phase::body) return;
  if (c.body_read >= c.body_length) return dispatch(c);
  // What TLS has already taken off the socket is read now: the socket may
  // never be readable again for it.
  read_request(c, now);
}

void FrontThread::dispatch(Connection& c) {
  // An answer is the only thing to wait for now.
  watch(c, 0);
  Job job;
  job.ref = {c.id, index_};
  job.ip = c.ip;
  job.port = c.port;
  job.share = c.share;
  // A request that only reads, with nothing of a body, never waits on the
  // database: it is not to wait behind those that do.
  const std::string_view method = c.head.method();
  const bool reads = !c.refused && c.body_length == 0 && (method == "GET" || method == "HEAD");
  job.lane = reads ? Lane::reading : Lane::writing;
  job.deadline = c.accepted + limits_.deadline;
  // The "100 Continue" has been sent from here: httplib is not to send
  // another.
  job.head = c.head.canonical(c.wants_continue ? "Expect" : "");
  if (!c.refused) job.body = std::move(c.body);
  c.body = {};
  c.in.clear();
  // From here the job holds the request: its head's copy, and a small body
  // (a large one stays in the body budget) until the answer is back.
  const std::size_t small_body = job.body.empty() || c.body_length > kSmallBody ? 0 : c.body_length;
  if (!claim(c, job.head.capacity() + small_body)) return close(c);
  if (!shared_.accounting->to_worker(c.id) || !shared_.budget->to_worker(c.id)) {
    return close(c);  // gave its place up
  }
  c.phase = Phase::working;
  shared_.pool->submit(std::move(job));
}

void FrontThread::on_answer(Connection& c, Answer answer, Clock::time_point now) {
  if (c.phase != Phase::working) return;
  shared_.accounting->from_worker(c.id);
  tell_owners(shared_.budget->from_worker(c.id));
  if (answer.empty()) return close(c);
  c.out = std::move(answer);
  start_writing(c, now);
}

void FrontThread::start_writing(Connection& c, Clock::time_point now) {
  c.phase = Phase::writing;
  c.piece = 0;
  c.piece_at = 0;
  progress(c, now);
  c.phase_end = std::max(c.accepted + limits_.deadline, now + limits_.idle);
  write_answer(c, now);
}

void FrontThread::write_answer(Connection& c, Clock::time_point now) {
  while (c.piece < c.out.pieces.size()) {
    const AnswerPiece& p = c.out.pieces[c.piece];
    const ssize_t n = transmit(c, p.bytes->data() + p.at + c.piece_at, p.size - c.piece_at);
    if (n < 0) return;
    if (n == 0) return close(c);
    progress(c, now);
    c.piece_at += static_cast<std::size_t>(n);
    if (c.piece_at == p.size) {
      ++c.piece;
      c.piece_at = 0;
    }
  }
  finish(c, now);
}

// The answer is out: the exchange stops counting against its address, and
// the connection is closed, gently when the client may still be sending.
void FrontThread::finish(Connection& c, Clock::time_point now) {
  c.out = {};
  shared_.accounting->answered(c.id);
  bool unread = c.refused || c.extra;
  if (!unread) {
    char byte;
    unread = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  if (c.ssl) {
    // Once, on the open descriptor this thread owns; the socket does not
    // block and the peer's answer is not awaited.
    SSL_shutdown(c.ssl);
    ERR_clear_error();
  }
  if (!unread) return close(c);
  ::shutdown(c.fd, SHUT_WR);
  c.phase = Phase::draining;
  c.phase_end = now + kLingerTime;
  watch(c, EPOLLIN);
  drain(c);
}

void FrontThread::drain(Connection& c) {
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

// --- time and the stop ---------------------------------------------------

Clock::time_point FrontThread::expiry(const Connection& c) const {
  const auto whole = c.accepted + limits_.deadline;
  // Silent since its accept: idle from then.
  const Clock::time_point last_progress = std::max(
      c.accepted,
      Clock::time_point{Clock::duration(c.progress_ticks.load(std::memory_order_relaxed))});
  const auto stalled = last_progress + limits_.idle;
  switch (c.phase) {
    case Phase::handshake:
    case Phase::head:
      return std::min({whole, c.accepted + limits_.head_deadline, stalled});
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

void FrontThread::sweep(Clock::time_point now) {
  if (!listening_ && !stopping_ && now >= accept_again_) watch_listener(true);
  for (auto& [id, c] : connections_) {
    if (c->phase != Phase::closed && expiry(*c) <= now) close(*c);
  }
  // One thread looks after the memory for all: what the front holds is
  // common to them.
  if (index_ == 0) {
    const ByteBudget& budget = *shared_.budget;
    trim_.maybe(budget.held_bytes() + budget.body_bytes() + budget.connections() * kPerConnection,
                now);
  }
}

// Connections still being read are closed at once; requests taken by a
// worker, or being answered, have the grace time.
void FrontThread::begin_stop(Clock::time_point now) {
  stopping_ = true;
  grace_over_at_ = now + kStopGrace;
  grace_end_ = grace_over_at_ + kLastAnswerTime;
  watch_listener(false);
  // Requests no worker has taken yet come back empty (and are closed).
  shared_.pool->drop_waiting();
  for (auto& [id, c] : connections_) {
    if (c->phase != Phase::working && c->phase != Phase::writing) close(*c);
  }
  bury();
}

bool FrontThread::answering() const {
  return std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
    return entry.second->phase == Phase::working || entry.second->phase == Phase::writing;
  });
}

void FrontThread::run() {
  epoll_event events[256];
  auto next_sweep = Clock::now() + kSweepEvery;
  for (;;) {
    auto now = Clock::now();
    if (shared_.stop_requested.load() && !stopping_) begin_stop(now);
    if (stopping_ && (now >= grace_end_ || !answering())) break;
    if (stopping_ && now >= grace_over_at_ && shared_.grace_over &&
        !shared_.grace_over_told.exchange(true)) {
      shared_.grace_over();
    }
    auto until = next_sweep;
    if (stopping_) until = std::min(until, now < grace_over_at_ ? grace_over_at_ : grace_end_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int n = ::epoll_wait(epoll_fd_, events, 256, std::max(0, static_cast<int>(wait.count())));
    if (n < 0 && errno != EINTR) break;
    now = Clock::now();
    bool woken = false;
    for (int i = 0; i < std::max(n, 0); ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kListenId) {
        if (!stopping_) accept_ready(now);
      } else if (id == kWakeId) {
        woken = true;
      } else if (Connection* c = find(id)) {
        on_event(*c, now);
      }
      // A batch of TLS handshakes takes a while: its time is taken afresh,
      // and a close posted meanwhile (its place already given to another
      // connection) is done now, not after the batch, so its descriptor
      // goes with its place.
      now = Clock::now();
      if (mail_waiting_.load(std::memory_order_acquire)) take_messages(now);
    }
    if (woken) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
      take_messages(now);
    }
    if (now >= next_sweep) {
      sweep(now);
      next_sweep = now + kSweepEvery;
    }
    bury();
  }
  // What a worker still has is closed once the workers are gone.
  for (auto& [id, c] : connections_) {
    if (c->phase != Phase::working) close(*c);
  }
  bury();
}

void FrontThread::close_all() {
  for (auto& [id, c] : connections_) close(*c);
  bury();
  std::lock_guard lock(mailbox_mutex_);
  mailbox_.clear();
}

}  // namespace tandrel::portal
