#include "platform/linux/queue_main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_main_thread.hpp"

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(QueueMainThread, OnMainRunsInlineOnTheMainThread) {
  QueueMainThread main;
  int woken = 0;
  main.set_wake_hook([&] { ++woken; });
  EXPECT_TRUE(main.is_main_thread());
  const auto id = on_main(main, [] { return std::this_thread::get_id(); });
  EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(woken, 0);  // nothing was queued
  EXPECT_EQ(main.run_pending(), 0u);
}

TEST(QueueMainThread, WorkerWaitsForTheOwnerAndGetsTheResult) {
  QueueMainThread main;
  std::atomic<int> woken = 0;
  main.set_wake_hook([&] { ++woken; });
  const auto main_id = std::this_thread::get_id();

  auto worker = std::async(std::launch::async, [&] {
    EXPECT_FALSE(main.is_main_thread());
    // A move-only result travels back whole.
    auto ran_on = on_main(
        main, [&] { return std::make_unique<std::thread::id>(std::this_thread::get_id()); });
    on_main(main, [] {});  // void work waits too
    return *ran_on;
  });
  // The worker is blocked until the owner runs the work.
  EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(
      main.run_until([&] { return worker.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_EQ(worker.get(), main_id);
  EXPECT_EQ(woken, 2);
}

TEST(QueueMainThread, RunUntilGivesUpAtTheTimeLimit) {
  QueueMainThread main;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(main.run_until([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(QueueMainThread, OwnThreadPlaysTheMainThreadForManyCallers) {
  QueueMainThread main;
  main.start_own_thread();
  EXPECT_FALSE(main.is_main_thread());
  std::thread::id main_id = on_main(main, [] { return std::this_thread::get_id(); });
  EXPECT_NE(main_id, std::this_thread::get_id());

  // Work from several threads runs one piece at a time on that one thread.
  int counter = 0;  // touched only on the main thread
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        on_main(main, [&] {
          EXPECT_EQ(std::this_thread::get_id(), main_id);
          ++counter;
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(on_main(main, [&] { return counter; }), 400);
  // Nested: work on the main thread may use on_main itself without waiting.
  EXPECT_EQ(on_main(main, [&] { return on_main(main, [] { return 7; }); }), 7);
  main.stop();
}

TEST(OnMainDeathTest, WorkThatNeverRanStopsTheProgram) {
  test::DroppingMainThread main;
  EXPECT_DEATH(on_main(main, [] { return std::string("x"); }), "exec_sync ran the closure");
  EXPECT_DEATH(on_main(main, [] {}), "exec_sync ran the closure");
}

}  // namespace
}  // namespace tandrel::platform
