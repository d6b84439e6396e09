#pragma once
// The workers: threads that turn requests read whole into answers in
// memory, through the routes. Each answer goes back to the front thread
// that owns its connection; a worker never touches a socket.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portal/front/exchange.hpp"
#include "portal/front/routes.hpp"

namespace tandrel::portal {

class WorkerPool {
 public:
  // Gets every job's answer (empty: the connection is to be closed), on a
  // worker's thread or, for jobs dropped at a stop, on the caller's.
  using Deliver = std::function<void(const ConnectionRef&, Answer)>;

  WorkerPool(Routes& routes, std::string local_ip, int local_port, Deliver deliver);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void start(std::size_t workers);
  void submit(Job job);
  // At a stop: jobs no worker has taken yet are answered empty at once;
  // those being answered go on.
  void drop_waiting();
  // Waits for the jobs being answered; the threads end.
  void finish();

 private:
  void work();

  Routes& routes_;
  const std::string local_ip_;
  const int local_port_;
  const Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool leaving_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tandrel::portal
