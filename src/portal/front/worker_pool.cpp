/*
 * Runs threads that take jobs from one FairQueue guarded by mutex_, answer each through the routes
 * and hand the answer to deliver_, never holding the lock while answering or delivering. Ordinary
 * workers sleep on ordinary_wake_ and take any job, reading-only workers sleep on reading_wake_
 * and take only reading-lane jobs, and one timer thread sleeps on timer_wake_ until the oldest
 * job's wait bound runs out, then answers every late job with busy_answer. finish sets leaving_,
 * wakes all three kinds, joins them and answers whatever is still queued with an empty answer.
 */
#include "portal/front/worker_pool.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace tandrel::portal {

WorkerPool::WorkerPool(Routes& routes, std::string local_ip, int local_port, Deliver deliver,
                       PoolLimits limits)
    : routes_(routes),
      local_ip_(std::move(local_ip)),
      local_port_(local_port),
      deliver_(std::move(deliver)),
      limits_(limits) {}

WorkerPool::~WorkerPool() {
  finish();
}

// With the default limits, start(8) makes 8 ordinary threads, 4 reading-only ones and 1 timer, 13
// in all; start(0) still makes one ordinary worker.
void WorkerPool::start(std::size_t workers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    threads_.emplace_back([this] { work(false); });
  }
  for (std::size_t i = 0; i < limits_.reading_workers; ++i) {
    threads_.emplace_back([this] { work(true); });
  }
  threads_.emplace_back([this] { answer_late_jobs(); });
}

void WorkerPool::submit(Job job) {
  const Lane lane = job.lane;
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    // Only a job put into an empty queue becomes the oldest, so only then does the timer need
    // waking to a new bound.
    was_empty = jobs_.empty();
    job.queued = std::chrono::steady_clock::now();
    jobs_.push(std::move(job));
  }
  // A reading job goes to whichever kind of worker is free first.
  if (lane == Lane::reading) reading_wake_.notify_one();
  // Ordinary workers take either lane, so one of them is woken for every job.
  ordinary_wake_.notify_one();
  // The oldest job's bound is what the timer waits for.
  if (was_empty) timer_wake_.notify_one();
}

void WorkerPool::drop_waiting() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = jobs_.take_all();
  }
  for (const Job& job : dropped) deliver_(job.ref, {});
}

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    leaving_ = true;
  }
  ordinary_wake_.notify_all();
  reading_wake_.notify_all();
  timer_wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  drop_waiting();
}

void WorkerPool::work(bool reading_only) {
  std::condition_variable& wake = reading_only ? reading_wake_ : ordinary_wake_;
  for (;;) {
    std::optional<Job> next;
    {
      std::unique_lock lock(mutex_);
      wake.wait(lock, [&] {
        return leaving_ || (reading_only ? jobs_.has(Lane::reading) : !jobs_.empty());
      });
      // Jobs still queued when leaving_ is set are not taken here; finish hands them to
      // drop_waiting.
      if (leaving_) return;
      next = jobs_.take(reading_only);
    }
    if (!next) continue;
    Job job = std::move(*next);
    next.reset();
    Answer answer;
    // A job whose deadline passed while it was queued gets an empty answer, which closes its
    // connection.
    if (std::chrono::steady_clock::now() < job.deadline) {
      answer = answer_request(routes_, job, local_ip_, local_port_);
    }
    const ConnectionRef ref = job.ref;
    job = {};  // the request's memory goes before the answer is written
    deliver_(ref, std::move(answer));
  }
}

// Wakes when the oldest job's bound is over: what waited that long is
// answered 503 at once, whatever the workers are doing.
void WorkerPool::answer_late_jobs() {
  const std::string why =
      "waited " + std::to_string(limits_.wait_bound.count()) + " ms for a worker";
  std::unique_lock lock(mutex_);
  while (!leaving_) {
    const auto oldest = jobs_.oldest();
    if (!oldest) {
      timer_wake_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < *oldest + limits_.wait_bound) {
      timer_wake_.wait_until(lock, *oldest + limits_.wait_bound);
      continue;
    }
    // The cutoff lies one nanosecond past now minus the bound, so the oldest job, already found at
    // least wait_bound old, falls before it.
    std::vector<Job> late =
        jobs_.take_older_than(now - limits_.wait_bound + std::chrono::nanoseconds(1));
    lock.unlock();
    for (Job& job : late) {
      if (routes_.front_refusal) routes_.front_refusal(job.ip, 503, why);
      const ConnectionRef ref = job.ref;
      const bool head_only = job.head.starts_with("HEAD ");
      job = {};
      deliver_(ref, busy_answer(limits_.wait_bound, head_only));
    }
    lock.lock();
  }
}

Answer busy_answer(std::chrono::milliseconds wait_bound, bool head_only) {
  // Come back once a wait like this one is likely over.
  const auto retry =
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(wait_bound).count());
  static constexpr char kText[] = "the portal is busy; try again shortly\n";
  auto bytes = std::make_shared<const std::string>(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(retry) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
      std::to_string(sizeof kText - 1) + "\r\nConnection: close\r\n\r\n" +
      (head_only ? "" : kText));
  Answer answer;
  answer.pieces.push_back({bytes, 0, bytes->size()});
  return answer;
}

}  // namespace tandrel::portal
