// One automation tick against a real store: what it clears, what it leaves,
// and how it ends on a poisoned lock.

#include "automation/tick.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "switching/store_fixture.hpp"

namespace tandrel::automation {
namespace {

using switching::AppState;
using switching::Core;

constexpr const char* kEnabledSettings =
    R"({"enabled":true,"auto_switch":true,"schedule":{"enabled":true,"work_days":[0],)"
    R"("start":"00:00","end":"23:59"},"network":{"enabled":true,"work_ssids":["Office"],)"
    R"("personal_ssids":[]}})";

// Everything a tick could write, as text.
constexpr const char* kEverything =
    "SELECT 'meta', key, value FROM app_meta UNION ALL "
    "SELECT 'counts', (SELECT count(*) FROM profiles) || ' ' || (SELECT count(*) FROM "
    "module_states), (SELECT count(*) FROM switch_log) ORDER BY 1, 2";

// A pending suggestion, a snooze and a remembered suggestion.
constexpr EngineRuntimeState kBusy{1234, Mode::Work, Mode::Personal};

// A store with both profiles, the current mode and the given settings text,
// published in an AppState, beside an automation state with kBusy.
struct World {
  explicit World(const char* stored_settings) {
    db.seed_profiles();
    db.exec("INSERT INTO app_meta(key, value) VALUES('current_mode', 'work')");
    if (stored_settings) {
      db.exec(std::string("INSERT INTO app_meta(key, value) VALUES('intelligence', '") +
              stored_settings + "')");
    }
    state.emplace(Core(switching::Switcher(switching::ModuleRegistry{}, false), db.take_store()));
    intelligence.with_state([](EngineRuntimeState& s) { s = kBusy; });
  }

  void poison_core() {
    EXPECT_THROW(state->with_core([](Core&) -> Status { throw std::runtime_error("fault"); }),
                 std::runtime_error);
  }

  test::StoreFixture db;
  std::optional<AppState> state;
  Intelligence intelligence;
};

TEST(Tick, ClearsOnlyThePendingSuggestionAndWritesNothing) {
  // Nothing stored, defaults, automation on with every trigger on, and two
  // unreadable texts (which read as the defaults).
  const char* settings[] = {nullptr, "{}", kEnabledSettings, R"({"enabled":true,"enabled":true})",
                            "{"};
  for (const char* stored : settings) {
    SCOPED_TRACE(stored ? stored : "(nothing stored)");
    World world(stored);
    const std::string before = world.db.rows(kEverything);

    tick(*world.state, world.intelligence);
    tick(*world.state, world.intelligence);

    EXPECT_EQ(world.intelligence.snapshot(),
              (EngineRuntimeState{kBusy.snoozed_until, std::nullopt, kBusy.previous_suggestion}));
    EXPECT_EQ(world.db.rows(kEverything), before);
  }
}

TEST(Tick, APoisonedCoreLockEndsTheTickBeforeTheAutomationState) {
  World world(kEnabledSettings);
  world.poison_core();
  tick(*world.state, world.intelligence);
  EXPECT_EQ(world.intelligence.snapshot(), kBusy);
}

TEST(Tick, APoisonedAutomationLockEndsTheTickQuietly) {
  World world(kEnabledSettings);
  EXPECT_THROW(
      world.intelligence.with_state([](EngineRuntimeState&) { throw std::runtime_error("fault"); }),
      std::runtime_error);
  tick(*world.state, world.intelligence);  // neither throws nor waits
  EXPECT_EQ(world.intelligence.snapshot(), std::nullopt);
  // The core lock was released: the next command gets it.
  EXPECT_TRUE(world.state->with_core([](Core& core) { return core.store().current_mode(); }));
}

TEST(Tick, AFailedSettingsReadEndsTheTick) {
  World world(kEnabledSettings);
  world.db.exec("DROP TABLE app_meta");
  tick(*world.state, world.intelligence);
  EXPECT_EQ(world.intelligence.snapshot(), kBusy);
}

}  // namespace
}  // namespace tandrel::automation
