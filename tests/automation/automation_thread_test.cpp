// The automation thread's pacing: sleep first, then tick, for ever.

#include "automation/automation_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "switching/store_fixture.hpp"

namespace tandrel::automation {
namespace {

using std::chrono::milliseconds;

TEST(TickLoop, SleepsAnIntervalBeforeEveryTickAndOutlivesAFaultyTick) {
  // Each sleep notes how many ticks ran before it; the fourth ends the loop.
  std::vector<std::pair<milliseconds, int>> sleeps;
  int ticks = 0;
  TickPacing pacing{kTickInterval, [&](milliseconds interval) {
                      sleeps.emplace_back(interval, ticks);
                      return sleeps.size() < 4;
                    }};
  run_tick_loop(pacing, [&] {
    if (++ticks == 1) throw std::runtime_error("fault in a tick");
  });

  EXPECT_EQ(kTickInterval, milliseconds(45'000));
  const std::vector<std::pair<milliseconds, int>> expected{
      {kTickInterval, 0}, {kTickInterval, 1}, {kTickInterval, 2}, {kTickInterval, 3}};
  EXPECT_EQ(sleeps, expected);
  EXPECT_EQ(ticks, 3);
}

TEST(TickLoop, TheSpawnedThreadTicksOnThePublishedState) {
  test::StoreFixture db;
  switching::AppState state(
      switching::Core(switching::Switcher(switching::ModuleRegistry{}, false), db.take_store()));
  Intelligence intelligence;
  intelligence.with_state([](EngineRuntimeState& s) { s.pending_suggestion = Mode::Work; });

  // The second sleep comes after the first tick; it reports the state then
  // and ends the loop.
  auto seen = std::make_shared<std::promise<std::optional<EngineRuntimeState>>>();
  auto sleeps = std::make_shared<int>(0);
  ASSERT_TRUE(
      spawn(state, intelligence, {milliseconds(1), [seen, sleeps, &intelligence](milliseconds) {
                                    if (++*sleeps == 1) return true;
                                    seen->set_value(intelligence.snapshot());
                                    return false;
                                  }}));

  auto future = seen->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), EngineRuntimeState{});
}

}  // namespace
}  // namespace tandrel::automation
