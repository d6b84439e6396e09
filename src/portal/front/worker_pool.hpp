#pragma once
// The workers: threads that turn requests read whole into answers in
// memory, through the routes. Each answer goes back to the front thread
// that owns its connection; a worker never touches a socket.
//
// Jobs wait in a FairQueue: round-robin across the clients' shares, so a
// client with many requests queued delays another's by at most one of its
// own. Requests that only read have a lane of their own with a few workers
// that take nothing else (ordinary workers, when idle, take them too): a
// device's configuration is answered while every ordinary worker waits on
// the database. A job no worker has taken within `wait_bound` is answered
// by the pool itself, "503 Service Unavailable" with Retry-After: a client
// is told soon to come back rather than left waiting on a queue that does
// not move. Bounding the time rather than the jobs a share may queue is
// what a device sees, whatever the load; the number a share can queue is
// bounded already by the places it may hold.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portal/front/exchange.hpp"
#include "portal/front/fair_queue.hpp"
#include "portal/front/routes.hpp"

namespace tandrel::portal {

struct PoolLimits {
  // Workers that take only requests that read, beside the ordinary ones.
  std::size_t reading_workers = 4;
  // Longest a job waits for a worker before it is answered 503. A device
  // behind a flood of other clients gets its turn within one round of
  // theirs, far sooner than this.
  std::chrono::milliseconds wait_bound{std::chrono::seconds(2)};
};

class WorkerPool {
 public:
  // Gets every job's answer (empty: the connection is to be closed), on a
  // worker's thread or, for jobs dropped at a stop, on the caller's.
  using Deliver = std::function<void(const ConnectionRef&, Answer)>;

  WorkerPool(Routes& routes, std::string local_ip, int local_port, Deliver deliver,
             PoolLimits limits = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `workers` ordinary ones (at least one), the reading lane's, and one
  // that answers jobs past their wait.
  void start(std::size_t workers);
  // Stamps the job's `queued`.
  void submit(Job job);
  // At a stop: jobs no worker has taken yet are answered empty at once;
  // those being answered go on.
  void drop_waiting();
  // Waits for the jobs being answered; the threads end.
  void finish();

 private:
  void work(bool reading_only);
  void answer_late_jobs();

  Routes& routes_;
  const std::string local_ip_;
  const int local_port_;
  const Deliver deliver_;
  const PoolLimits limits_;
  std::mutex mutex_;
  std::condition_variable ordinary_wake_;
  std::condition_variable reading_wake_;
  std::condition_variable timer_wake_;
  FairQueue jobs_;
  bool leaving_ = false;
  std::vector<std::thread> threads_;
};

// What the pool answers a job that waited past its bound: the whole answer
// as written to the client (without its text for a HEAD request), its
// connection then closed.
Answer busy_answer(std::chrono::milliseconds wait_bound, bool head_only = false);

}  // namespace tandrel::portal
