#pragma once
// One front thread: its own epoll, and the connections it accepted, which
// it alone reads, writes, shuts down and closes, from accept to close. It
// reads each without blocking (TLS handshake included) until its whole
// head and declared body are in, hands the request to the workers, and
// writes the answer they hand back. Others reach its connections only by
// messages (an answer, a close to make room, a body's turn), each of which
// wakes it through its eventfd.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "portal/front/byte_budget.hpp"
#include "portal/front/connection_limits.hpp"
#include "portal/front/exchange.hpp"
#include "portal/front/front_accounting.hpp"
#include "portal/front/memory_trim.hpp"
#include "portal/front/routes.hpp"

namespace tandrel::portal {

class WorkerPool;
class FrontThread;

// What every front thread of a server shares; outlives them.
struct FrontShared {
  Routes* routes = nullptr;
  ConnectionLimits limits;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  FrontAccounting* accounting = nullptr;
  ByteBudget* budget = nullptr;
  WorkerPool* pool = nullptr;
  std::vector<std::unique_ptr<FrontThread>> fronts;
  std::atomic<bool> stop_requested = false;
  // Called once, on the first front thread still answering when a stop's
  // grace (kStopGrace) is over; set before the threads run.
  std::function<void()> grace_over;
  std::atomic<bool> grace_over_told = false;
  std::atomic<std::uint64_t> next_id = 2;
};

class FrontThread {
 public:
  // Fails (returns null) when the epoll or eventfd cannot be made.
  static std::unique_ptr<FrontThread> make(std::size_t index, FrontShared& shared);
  ~FrontThread();
  FrontThread(const FrontThread&) = delete;
  FrontThread& operator=(const FrontThread&) = delete;

  // Serves until a stop has let its answers out (or their grace ended).
  void run();
  // Once no worker is left: closes whatever is still open.
  void close_all();

  // From any thread.
  void post_answer(std::uint64_t id, Answer answer);
  void post_close(std::uint64_t id);
  void post_body_turn(std::uint64_t id);
  // Only writes to the eventfd: safe in a signal handler.
  void wake();

 private:
  struct Connection;
  struct Message;
  FrontThread(std::size_t index, FrontShared& shared);

  void post(Message message);
  void take_messages(std::chrono::steady_clock::time_point now);
  void tell_owners(const std::vector<ConnectionRef>& refs);

  void watch(Connection& c, std::uint32_t events);
  void watch_listener(bool on);
  Connection* find(std::uint64_t id);
  void close(Connection& c);
  void bury();

  ssize_t receive(Connection& c, char* buffer, std::size_t size);
  ssize_t transmit(Connection& c, const char* data, std::size_t size);
  bool tls_wait(Connection& c, int n);
  void quick_ack(Connection& c);
  void progress(Connection& c, std::chrono::steady_clock::time_point now);
  // The connection is to hold `total` bytes of its head and small body:
  // false when the budget has no room for it (it is then to be closed).
  bool claim(Connection& c, std::size_t total);

  void accept_ready(std::chrono::steady_clock::time_point now);
  void on_event(Connection& c, std::chrono::steady_clock::time_point now);
  void handshake(Connection& c, std::chrono::steady_clock::time_point now);
  void read_request(Connection& c, std::chrono::steady_clock::time_point now);
  void keep_body(Connection& c, const char* data, std::size_t size);
  void refuse_head(Connection& c, std::chrono::steady_clock::time_point now);
  void on_head(Connection& c, std::chrono::steady_clock::time_point now);
  void start_body(Connection& c);
  void on_body_turn(Connection& c, std::chrono::steady_clock::time_point now);
  void dispatch(Connection& c);
  void on_answer(Connection& c, Answer answer, std::chrono::steady_clock::time_point now);
  void start_writing(Connection& c, std::chrono::steady_clock::time_point now);
  void write_answer(Connection& c, std::chrono::steady_clock::time_point now);
  void finish(Connection& c, std::chrono::steady_clock::time_point now);
  void drain(Connection& c);

  std::chrono::steady_clock::time_point expiry(const Connection& c) const;
  void sweep(std::chrono::steady_clock::time_point now);
  void begin_stop(std::chrono::steady_clock::time_point now);
  bool answering() const;

  const std::size_t index_;
  FrontShared& shared_;
  const ConnectionLimits& limits_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  std::mutex mailbox_mutex_;
  std::vector<Message> mailbox_;
  // Set with each message posted, cleared as the mailbox is taken: looked
  // at between events, so a message waits for one event's work at most.
  std::atomic<bool> mail_waiting_ = false;

  // The thread's own.
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<std::uint64_t> closed_;
  bool listening_ = false;
  std::chrono::steady_clock::time_point accept_again_ =
      std::chrono::steady_clock::time_point::min();
  bool stopping_ = false;
  MemoryTrim trim_;
  std::chrono::steady_clock::time_point grace_over_at_;
  std::chrono::steady_clock::time_point grace_end_;
};

}  // namespace tandrel::portal
