#pragma once
// One background worker for one owner: its jobs run one at a time, in the
// order they were handed over, on a thread started when work comes and
// ended when none is left. What waits while a job runs is the owner's
// choice:
//  - every job, in order (the network module's VPN work, where each
//    switch's step reads what the one before it wrote);
//  - only the latest job (a module's icon fetching after a switch): a newer
//    job replaces the waiting one, so a burst of switches leaves one thread
//    and at most one waiting job behind it, whatever its length.
// The running job can ask whether newer work came and stop at its next
// step.
//
//   auto worker = switching::SerialWorker::create(
//       "desktop_shortcuts", switching::SerialWorker::Waiting::latest_job);
//   worker->submit([steps](const switching::SerialWorker::Superseded& superseded) {
//     for (const auto& step : steps) {
//       if (superseded()) return;
//       step();
//     }
//   });
//   worker->supersede();   // newer state without work: the waiting jobs go
//
// The thread is started with spawn_worker, so wait_for_workers and
// live_workers see it, and it is detached like every worker: what a job
// uses must outlive it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tandrel::switching {

class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
 public:
  enum class Waiting { every_job, latest_job };
  // True once a newer job was submitted or supersede was called after the
  // running job started. Callable from any thread while the job runs.
  using Superseded = std::function<bool()>;
  using Job = std::function<void(const Superseded&)>;

  static std::shared_ptr<SerialWorker> create(std::string_view name, Waiting waiting);

  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs the job after those before it (with latest_job, in place of any
  // still waiting); starts the worker when none runs.
  void submit(Job job);

  // Drops the jobs still waiting and tells the running one that it is
  // superseded.
  void supersede();

 private:
  SerialWorker(std::string name, Waiting waiting) : name_(std::move(name)), keep_(waiting) {}
  // The worker's loop: takes the oldest waiting job until there is none.
  void drain();

  const std::string name_;
  const Waiting keep_;
  std::mutex mutex_;
  std::deque<Job> waiting_;
  bool running_ = false;
  // Counts submits and supersedes; a job compares it with its own.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tandrel::switching
