/*
 * Tests the worker tracker: spawn_worker starts a worker, live_workers counts workers that have
 * not finished, and wait_for_workers waits for them to finish. A worker counts as finished only
 * once its callable, including what it captured, has been destroyed, and a callable that throws
 * still lets its worker finish.
 */
#include "switching/worker_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tandrel::switching {
namespace {

using namespace std::chrono_literals;

// Sets its flag only at the end of a slow destructor.
struct SlowToRelease {
  explicit SlowToRelease(std::atomic<bool>& released) : released_(released) {}
  ~SlowToRelease() {
    // The 200 ms delay makes it visible if the tracker reports the worker idle before its capture
    // is destroyed.
    std::this_thread::sleep_for(200ms);
    released_ = true;
  }
  std::atomic<bool>& released_;
};

TEST(WorkerTracker, AWorkerIsIdleOnlyOnceWhatItCapturedIsReleased) {
  std::atomic<bool> released{false};
  std::atomic<bool> ran{false};
  auto held = std::make_shared<SlowToRelease>(released);
  spawn_worker("test", [held, &ran] { ran = true; });
  held.reset();  // the worker now holds the last reference

  ASSERT_TRUE(wait_for_workers(60s));
  EXPECT_TRUE(ran);
  // released being true shows that wait_for_workers waited until the worker's capture had been
  // destroyed, not just until the callable had run.
  EXPECT_TRUE(released);
  EXPECT_EQ(live_workers(), 0u);
}

TEST(WorkerTracker, AThrowingWorkerStillFinishes) {
  spawn_worker("throws", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(wait_for_workers(60s));
  EXPECT_EQ(live_workers(), 0u);
}

}  // namespace
}  // namespace tandrel::switching
