#include "portal/front/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tandrel::portal {

WorkerPool::WorkerPool(Routes& routes, std::string local_ip, int local_port, Deliver deliver)
    : routes_(routes),
      local_ip_(std::move(local_ip)),
      local_port_(local_port),
      deliver_(std::move(deliver)) {}

WorkerPool::~WorkerPool() {
  finish();
}

void WorkerPool::start(std::size_t workers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::drop_waiting() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
  for (const Job& job : dropped) deliver_(job.ref, {});
}

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    leaving_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  drop_waiting();
}

void WorkerPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return leaving_ || !jobs_.empty(); });
      if (leaving_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer answer;
    if (std::chrono::steady_clock::now() < job.deadline) {
      answer = answer_request(routes_, job, local_ip_, local_port_);
    }
    const ConnectionRef ref = job.ref;
    job = {};  // the request's memory goes before the answer is written
    deliver_(ref, std::move(answer));
  }
}

}  // namespace tandrel::portal
