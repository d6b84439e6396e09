#include "switching/serial_worker.hpp"

#include <exception>
#include <utility>

#include "core/log.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::workers";

}  // namespace

std::shared_ptr<SerialWorker> SerialWorker::create(std::string_view name, Waiting waiting) {
  return std::shared_ptr<SerialWorker>(new SerialWorker(std::string(name), waiting));
}

void SerialWorker::submit(Job job) {
  std::deque<Job> dropped;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (keep_ == Waiting::latest_job) dropped.swap(waiting_);
    waiting_.push_back(std::move(job));
    start = !running_;
    running_ = true;
  }
  if (start) spawn_worker(name_, [self = shared_from_this()] { self->drain(); });
  // What the dropped jobs hold goes outside the lock.
}

void SerialWorker::supersede() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    dropped.swap(waiting_);
  }
}

void SerialWorker::drain() {
  for (;;) {
    Job job;
    std::uint64_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
      taken = generation_;
    }
    const Superseded superseded = [this, taken] { return generation_ != taken; };
    // One failing job must not end the loop: the jobs behind it would then
    // wait for a worker that no longer runs.
    try {
      job(superseded);
    } catch (const std::exception& e) {
      log::error(kTarget, "worker job failed", {{"worker", name_}, {"error", e.what()}});
    } catch (...) {
      log::error(kTarget, "worker job failed", {{"worker", name_}, {"error", "unknown"}});
    }
    // What the job captured goes before the next job or the end of the
    // worker, which a waiter may take as leave to tear it down.
    job = nullptr;
  }
}

}  // namespace tandrel::switching
