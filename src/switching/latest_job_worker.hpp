#pragma once
// One background worker for one owner, for work where only the latest job
// matters (a module's icon fetching after a switch). A job handed over
// while the worker is busy waits, and a newer one replaces it: a burst of
// switches leaves one thread and at most one waiting job behind it,
// whatever its length. The running job can ask whether newer work came
// and stop at its next step.
//
//   auto worker = switching::LatestJobWorker::create("desktop_shortcuts");
//   worker->submit([steps](const switching::LatestJobWorker::Superseded& superseded) {
//     for (const auto& step : steps) {
//       if (superseded()) return;
//       step();
//     }
//   });
//   worker->supersede();   // newer state without work: the waiting job goes
//
// The thread is started with spawn_worker, so wait_for_workers and
// live_workers see it, and it is detached like every worker: what a job
// uses must outlive it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tandrel::switching {

class LatestJobWorker : public std::enable_shared_from_this<LatestJobWorker> {
 public:
  // True once a newer job was submitted or supersede was called after the
  // running job started. Callable from any thread while the job runs.
  using Superseded = std::function<bool()>;
  using Job = std::function<void(const Superseded&)>;

  static std::shared_ptr<LatestJobWorker> create(std::string_view name);

  LatestJobWorker(const LatestJobWorker&) = delete;
  LatestJobWorker& operator=(const LatestJobWorker&) = delete;

  // Runs the job after the running one, in place of any job still waiting;
  // starts the worker when none runs.
  void submit(Job job);

  // Drops the job still waiting and tells the running one that it is
  // superseded.
  void supersede();

 private:
  explicit LatestJobWorker(std::string name) : name_(std::move(name)) {}
  // The worker's loop: takes the waiting job until there is none.
  void drain();

  const std::string name_;
  std::mutex mutex_;
  Job waiting_;
  bool running_ = false;
  // Counts submits and supersedes; a job compares it with its own.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tandrel::switching
