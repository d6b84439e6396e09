#include "switching/latest_job_worker.hpp"

#include <exception>
#include <utility>

#include "core/log.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::workers";

}  // namespace

std::shared_ptr<LatestJobWorker> LatestJobWorker::create(std::string_view name) {
  return std::shared_ptr<LatestJobWorker>(new LatestJobWorker(std::string(name)));
}

void LatestJobWorker::submit(Job job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    waiting_ = std::move(job);
    start = !running_;
    running_ = true;
  }
  if (start) spawn_worker(name_, [self = shared_from_this()] { self->drain(); });
}

void LatestJobWorker::supersede() {
  Job dropped;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    dropped = std::move(waiting_);
    waiting_ = nullptr;
  }
  // What the dropped job holds goes outside the lock.
}

void LatestJobWorker::drain() {
  for (;;) {
    Job job;
    std::uint64_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) {
        running_ = false;
        return;
      }
      job = std::move(waiting_);
      waiting_ = nullptr;
      taken = generation_;
    }
    const Superseded superseded = [this, taken] { return generation_ != taken; };
    // One failing job must not end the loop: the next one would then wait
    // for a worker that no longer runs.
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
