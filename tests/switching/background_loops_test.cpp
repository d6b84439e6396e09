// Background loops end at their next pause once stopped, and stop() waits
// for the work in progress, so nothing they use is destroyed under them.
#include "switching/background_loops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tandrel::switching {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundLoops, StopEndsAPauseAtOnceAndWaitsForWorkInProgress) {
  LoopGroup loops;
  std::atomic<int> ticks = 0;
  std::atomic<bool> in_tick = false;
  std::atomic<bool> release = false;
  ASSERT_TRUE(loops.spawn("pausing", [&](LoopGroup& group) {
    while (group.pause(1h)) ++ticks;
  }));
  ASSERT_TRUE(loops.spawn("busy", [&](LoopGroup& group) {
    in_tick = true;
    while (!release) std::this_thread::sleep_for(1ms);
    ++ticks;
    group.pause(1h);
  }));
  while (!in_tick) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(loops.running(), 2u);

  // The busy one holds the stop up until its work is done.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(loops.stop(100ms));
  EXPECT_EQ(loops.running(), 1u);
  release = true;
  EXPECT_TRUE(loops.stop(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(loops.stopping());
  EXPECT_FALSE(loops.pause(1h));
}

TEST(BackgroundLoops, AFaultEndsOnlyItsOwnLoop) {
  LoopGroup loops;
  ASSERT_TRUE(loops.spawn("faulty", [](LoopGroup&) { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(loops.stop(10s));
  EXPECT_EQ(loops.running(), 0u);
}

}  // namespace
}  // namespace tandrel::switching
