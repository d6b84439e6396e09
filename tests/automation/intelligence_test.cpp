// The automation state: snooze arithmetic, the suggestion hand-over and a
// poisoned automation lock.

#include "automation/intelligence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace tandrel::automation {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The largest count of seconds; snooze ends saturate here instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNow = 1'700'000'000;

// A clock fixed at the given Unix second, which may be negative.
WallClock fixed_clock(std::int64_t unix) {
  return [unix] { return system_clock::time_point(seconds(unix)); };
}

TEST(Snooze, EndsMinutesFromNowAndSaturates) {
  struct Case {
    std::uint64_t now, minutes, end;
  };
  // kMax is 15 more than a multiple of 60, so kMax/60*60 equals kMax-15. Adding 15 reaches kMax
  // exactly, and adding 16 would pass it.
  const Case cases[] = {
      {kNow, 0, kNow},
      {kNow, 60, kNow + 3600},
      {0, kMax / 60, kMax / 60 * 60},
      {15, kMax / 60, kMax},        // the largest count, reached exactly
      {16, kMax / 60, kMax},        // the addition would wrap
      {kNow, kMax / 60 + 1, kMax},  // the product would wrap
      {kNow, kMax, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snooze_end(c.now, c.minutes), c.end) << c.now << " + " << c.minutes << " min";
  }
}

TEST(Snooze, ClockBeforeTheEpochCountsAsZero) {
  // Times before the epoch count as 0, and fractions of a second are dropped, so 1999 ms gives 1.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::milliseconds(1999))), 1u);
  // A clock one day before the epoch counts as 0, so a one-minute snooze ends at second 60.
  Intelligence intelligence(fixed_clock(-86400));
  intelligence.snooze(1);
  EXPECT_EQ(intelligence.snapshot()->snoozed_until, 60u);
}

TEST(Snooze, SetsTheEndAndMovesThePendingSuggestion) {
  Intelligence intelligence(fixed_clock(kNow));
  EXPECT_EQ(intelligence.snapshot(), EngineRuntimeState{});

  intelligence.snooze(0);
  EXPECT_EQ(intelligence.snapshot(), (EngineRuntimeState{kNow, std::nullopt, std::nullopt}));

  ASSERT_TRUE(
      intelligence.with_state([](EngineRuntimeState& s) { s.pending_suggestion = Mode::Work; }));
  // A snooze clears the pending suggestion and remembers it as the previous one.
  intelligence.snooze(kMax);
  EXPECT_EQ(intelligence.snapshot(), (EngineRuntimeState{kMax, std::nullopt, Mode::Work}));

  // The first snooze cleared the pending suggestion, so a second one leaves
  // nothing to remember.
  intelligence.snooze(60);
  EXPECT_EQ(intelligence.snapshot(), (EngineRuntimeState{kNow + 3600, std::nullopt, std::nullopt}));
}

TEST(Snooze, APoisonedLockChangesNothing) {
  Intelligence intelligence(fixed_clock(kNow));
  ASSERT_TRUE(intelligence.with_state(
      [](EngineRuntimeState& s) { s.pending_suggestion = Mode::Personal; }));
  // A callback that throws leaves the automation lock poisoned; the exception still reaches the
  // caller.
  EXPECT_THROW(intelligence.with_state([](EngineRuntimeState& s) {
    s.snoozed_until = 7;
    throw std::runtime_error("fault midway");
  }),
               std::runtime_error);

  intelligence.snooze(60);  // neither throws nor waits
  bool ran = false;
  // Once the lock is poisoned, with_state returns false without running the callback, and snapshot
  // gives no state.
  EXPECT_FALSE(intelligence.with_state([&](EngineRuntimeState&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(intelligence.snapshot(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::automation
