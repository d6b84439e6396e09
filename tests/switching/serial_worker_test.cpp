#include "switching/serial_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "switching/worker_tracker.hpp"

namespace tandrel::switching {
namespace {

using namespace std::chrono_literals;

// Jobs that note their number (and whether they were superseded by the
// time they ended); the first job of a round waits at a gate until the
// test has submitted what it wants submitted while a job runs.
class Jobs {
 public:
  enum class End { Return, Throw };

  SerialWorker::Job at_gate(int n, End end = End::Return) {
    return [this, n, end](const SerialWorker::Superseded& superseded) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      note(n, superseded);
      if (end == End::Throw) throw std::runtime_error("boom");
    };
  }
  SerialWorker::Job plain(int n) {
    return [this, n](const SerialWorker::Superseded& superseded) {
      std::lock_guard lock(mutex_);
      note(n, superseded);
    };
  }

  // Submits the gate job, runs `meanwhile` while it waits, then lets it go
  // and waits for the worker to end.
  void round(SerialWorker& worker, SerialWorker::Job gate_job,
             const std::function<void()>& meanwhile) {
    {
      std::lock_guard lock(mutex_);
      entered_ = open_ = false;
    }
    worker.submit(std::move(gate_job));
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return entered_; }));
    }
    meanwhile();
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      changed_.notify_all();
    }
    ASSERT_TRUE(wait_for_workers(20s));
  }

  std::vector<std::pair<int, bool>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ran_, {});
  }

 private:
  void note(int n, const SerialWorker::Superseded& superseded) {
    ran_.emplace_back(n, superseded());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::vector<std::pair<int, bool>> ran_;
};

TEST(SerialWorker, KeepingEveryJobTheWaitingOnesRunInOrderOnTheSameThread) {
  auto worker = SerialWorker::create("test", SerialWorker::Waiting::every_job);
  Jobs jobs;
  std::vector<std::pair<int, bool>> expected{{0, true}};
  jobs.round(*worker, jobs.at_gate(0), [&] {
    for (int n = 1; n <= 50; ++n) {
      worker->submit(jobs.plain(n));
      expected.emplace_back(n, false);
    }
    EXPECT_EQ(live_workers(), 1u);
  });
  EXPECT_EQ(jobs.take(), expected);
}

TEST(SerialWorker, KeepingTheLatestJobWhileAJobRunsOnlyTheLatestWaitingOneFollows) {
  auto worker = SerialWorker::create("test", SerialWorker::Waiting::latest_job);
  Jobs jobs;
  using Ran = std::vector<std::pair<int, bool>>;

  jobs.round(*worker, jobs.at_gate(0), [&] {
    for (int n = 1; n <= 50; ++n) worker->submit(jobs.plain(n));
    EXPECT_EQ(live_workers(), 1u);
  });
  EXPECT_EQ(jobs.take(), (Ran{{0, true}, {50, false}}));

  // Superseding without new work drops the waiting job.
  jobs.round(*worker, jobs.at_gate(1), [&] {
    worker->submit(jobs.plain(2));
    worker->supersede();
  });
  EXPECT_EQ(jobs.take(), (Ran{{1, true}}));

  // A failing job does not keep the waiting one from running.
  jobs.round(*worker, jobs.at_gate(3, Jobs::End::Throw), [&] { worker->submit(jobs.plain(4)); });
  EXPECT_EQ(jobs.take(), (Ran{{3, true}, {4, false}}));
}

}  // namespace
}  // namespace tandrel::switching
