/*
 * Exercises onboarding of a Core built from a Switcher over fake modules and a store handed over
 * by the fixture, then the AppState lock that wraps a Core. The onboarding tests read the database
 * file through the fixture's own connection to check profiles, baselines, the current mode and the
 * "onboarded" marker, and they check warnings through a captured log sink. The AppState tests
 * check that an operation's result passes through the lock, that an escaping exception poisons it
 * for good, and that taking it twice on one thread aborts. They also check that a switch sent to
 * the main-thread queue from another thread does not deadlock with a command the main thread runs
 * meanwhile.
 */
#include "switching/core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "switching/app_state.hpp"
#include "support/fake_module.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::switching {
namespace {

using test::FakeBehaviour;
using test::Journal;

class OnboardingTest : public ::testing::Test {
 protected:
  // The second Switcher argument turns rollback off. take_store moves the store into the Core, so
  // db.store() must not be used afterwards, while db.rows and db.exec keep working on the same
  // file.
  Core make_core(const std::vector<std::pair<std::string, FakeBehaviour>>& modules) {
    return Core(Switcher(test::fake_registry(modules, journal), false), db.take_store());
  }
  // Everything onboarding may write, apart from the "onboarded" marker.
  std::string everything_but_the_marker() {
    // The result includes updated_at and captured_at, so any rewrite of a profile or module state
    // changes this string even when its content is the same.
    return db.rows("SELECT mode, name, config, updated_at FROM profiles ORDER BY mode") + "\n" +
           db.rows("SELECT module, scope, data, captured_at FROM module_states ORDER BY module") +
           "\n" + db.rows("SELECT key, value FROM app_meta WHERE key <> 'onboarded' ORDER BY key");
  }

  // Fake modules append "op:module" entries here, such as "snapshot:b", in the order in which they
  // are called.
  Journal journal = std::make_shared<std::vector<std::string>>();
  test::StoreFixture db;
  // Collects log records for the length of the test, so that with_message can find what was
  // warned.
  log::CaptureSink logs;
};

// a captures a wallpaper section and then fails; u is unsupported; b has no
// snapshot to offer.
const std::vector<std::pair<std::string, FakeBehaviour>> kModules = {
    {"a", FakeBehaviour().captures("denied")},
    {"u", FakeBehaviour().unsupported().captures(std::nullopt)},
    {"b", FakeBehaviour().snapshot_fails("no screen")},
};

// a's capture writes the wallpaper section and then fails, u is unsupported, and b's snapshot
// fails; onboarding must still succeed and create both profiles.
TEST_F(OnboardingTest, AFreshInstallationGetsProfilesBaselinesAndAMode) {
  Core core = make_core(kModules);

  ASSERT_TRUE(core.ensure_onboarded());

  // What a failed capture wrote before failing stays in the profile.
  EXPECT_EQ(db.rows("SELECT mode, name, config FROM profiles ORDER BY mode"),
            "personal|Personal|{\"wallpaper\":{\"source\":\"file\",\"value\":\"/pic/a\"}}\n"
            "work|Work|{}");
  // Only a gets a baseline row: b's snapshot fails and u is never asked, so neither of them leaves
  // a row.
  EXPECT_EQ(db.rows("SELECT module, data FROM module_states WHERE scope = 'baseline'"),
            "a|\"live\"");
  // Ordered by key, current_mode comes before onboarded, which gives "personal" and then "true".
  EXPECT_EQ(db.rows("SELECT value FROM app_meta WHERE key IN ('current_mode', 'onboarded') "
                    "ORDER BY key"),
            "personal\ntrue");
  // No journal entry for u shows that an unsupported module receives no call of any kind.
  for (const auto& entry : *journal) EXPECT_FALSE(entry.ends_with(":u")) << entry;

  // The fake's "denied" text reaches the log wrapped as "module 'a' failed: denied", in one
  // warning that carries module and error fields.
  auto warned = logs.with_message("could not capture current state into Personal profile");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(log::field(warned[0], "module"), "a");
  EXPECT_EQ(log::field(warned[0], "error"), "module 'a' failed: denied");
}

TEST_F(OnboardingTest, ASecondRunWritesOnlyTheMarker) {
  Core core = make_core(kModules);
  ASSERT_TRUE(core.ensure_onboarded());
  const std::string before = everything_but_the_marker();
  // Deleting the marker makes the next call run onboarding again over rows that already exist.
  db.exec("DELETE FROM app_meta WHERE key = 'onboarded'");
  // Clearing the journal leaves only the calls made by the second run.
  journal->clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a rewrite would change a time

  ASSERT_TRUE(core.ensure_onboarded());

  EXPECT_EQ(everything_but_the_marker(), before);
  EXPECT_EQ(db.rows("SELECT value FROM app_meta WHERE key = 'onboarded'"), "true");
  // Nothing is captured again; only the module without a baseline is asked.
  EXPECT_EQ(*journal, (std::vector<std::string>{"snapshot:b"}));
}

TEST_F(OnboardingTest, KeepsAStoredModeAndReplacesAnUnreadableOne) {
  // Each pair is a stored value and the mode expected afterwards. Mode text is matched exactly:
  // "Work" and the empty string are both replaced by "personal".
  const std::pair<const char*, const char*> cases[] = {
      {"work", "work"}, {"personal", "personal"}, {"Work", "personal"}, {"", "personal"}};
  // The profiles are seeded first, so onboarding only has the mode left to settle.
  db.seed_profiles();
  Core core = make_core({{"a", {}}});
  for (const auto& [stored, expected] : cases) {
    // INSERT OR REPLACE overwrites the one current_mode row on each round.
    db.exec(std::string("INSERT OR REPLACE INTO app_meta(key, value) VALUES('current_mode', '") +
            stored + "')");
    // The marker is already set after the first round, yet the "Work" and "" rounds still expect
    // "personal". So the stored mode is checked on every call, not only on the first run.
    ASSERT_TRUE(core.ensure_onboarded());
    EXPECT_EQ(db.rows("SELECT value FROM app_meta WHERE key = 'current_mode'"), expected) << stored;
  }
}

TEST_F(OnboardingTest, AnExistingPersonalProfileIsLeftAloneWhenWorkIsAdded) {
  // A Personal profile with its own name and a dark theme, so that any rewrite by onboarding would
  // show in its row.
  Profile mine{Mode::Personal, "Mine", {}};
  mine.config.theme = ThemeConfig{Appearance::Dark};
  ASSERT_TRUE(db.store().upsert_profile(mine));
  // The whole row is captured here, including updated_at, so even an unchanged rewrite is caught.
  const std::string personal = db.rows("SELECT * FROM profiles");
  Core core = make_core(kModules);

  ASSERT_TRUE(core.ensure_onboarded());

  EXPECT_EQ(db.rows("SELECT * FROM profiles WHERE mode = 'personal'"), personal);
  EXPECT_EQ(db.rows("SELECT name, config FROM profiles WHERE mode = 'work'"), "Work|{}");
  // Onboarding does not capture into a Personal profile that already exists, so a's failing
  // capture produces no warning.
  EXPECT_TRUE(logs.with_message("could not capture current state into Personal profile").empty());
}

TEST_F(OnboardingTest, AStoreErrorEndsOnboarding) {
  // A stored config of 'null' cannot be read back as a profile config, so onboarding fails with a
  // Serialization error.
  db.exec(
      "INSERT INTO profiles(mode, name, config, updated_at) VALUES('personal', 'P', 'null', 'x')");
  Core core = make_core(kModules);

  auto result = core.ensure_onboarded();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Serialization);
  // rows returns "" when no row matches, so the marker was never written.
  EXPECT_EQ(db.rows("SELECT value FROM app_meta WHERE key = 'onboarded'"), "");
}

class AppStateTest : public ::testing::Test {
 protected:
  AppState make_state(const std::vector<std::pair<std::string, FakeBehaviour>>& modules) {
    db.seed_profiles();
    // AppState takes ownership of a Core built the same way as in the onboarding tests.
    return AppState(Core(Switcher(test::fake_registry(modules, journal), false), db.take_store()));
  }

  Journal journal = std::make_shared<std::vector<std::string>>();
  test::StoreFixture db;
};

TEST_F(AppStateTest, PassesTheOperationsResultThrough) {
  AppState state = make_state({});
  // with_core returns whatever the callable returns, either a Result with a value or a Status.
  auto value = state.with_core([](Core&) -> Result<int> { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto error = state.with_core([](Core&) -> Status { return fail(TandrelError::other("no")); });
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "no");
  // An error result is an ordinary outcome: the lock stays usable.
  EXPECT_FALSE(state.poisoned());
}

// The first exception reaches the caller unchanged. Each later call then fails with an Other error
// and never runs its callable, and the loop shows that this state persists across calls.
TEST_F(AppStateTest, AnEscapingFaultPoisonsTheLockForGood) {
  AppState state = make_state({});
  EXPECT_THROW(state.with_core([](Core&) -> Status { throw std::runtime_error("fault midway"); }),
               std::runtime_error);

  for (int i = 0; i < 2; ++i) {
    bool ran = false;
    auto result = state.with_core([&](Core&) -> Status {
      ran = true;
      return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Other);
    EXPECT_EQ(result.error().message(), "state lock poisoned");
    EXPECT_FALSE(ran);
  }
}

TEST_F(AppStateTest, TakingTheLockAgainOnTheSameThreadStopsLoudly) {
  // The threadsafe style runs the death test in a freshly started child process, which is needed
  // when the program already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppState state = make_state({});
  // The inner with_core runs while the outer one still holds the lock, so the process must end
  // with this message rather than deadlock.
  EXPECT_DEATH((void)state.with_core([&](Core&) -> Status {
    return state.with_core([](Core&) -> Status { return {}; });
  }),
               "state lock taken again by the thread that already holds it");
}

// A module that, like the wallpaper module, does its work on the main thread.
class MainThreadModule final : public PlatformModule {
 public:
  // Keeps a reference to the main-thread queue, which must outlive the module.
  explicit MainThreadModule(platform::MainThread& main) : main_(main) {}
  std::string_view id() const override { return "pictures"; }
  std::string_view name() const override { return "Pictures"; }
  bool is_supported() const override { return true; }
  // The snapshot is taken through the main-thread queue and carries a null payload.
  Result<ModuleState> snapshot_current() const override {
    return platform::on_main(main_, [&]() -> Result<ModuleState> {
      return ModuleState{"pictures", nullptr};
    });
  }
  Status apply(const Profile&) const override {
    return platform::on_main(main_, [&]() -> Status {
      // The check runs inside on_main, so apply fails if the queue ran the work on any thread
      // other than the main one.
      if (!main_.is_main_thread()) return fail(TandrelError::other("not on the main thread"));
      return {};
    });
  }

 private:
  platform::MainThread& main_;
};

// Stops the test program if it is still armed after the limit: a deadlock
// would otherwise hang until the test runner gives up.
class Watchdog {
 public:
  // The thread polls every 10 ms until it is disarmed or the limit passes. If it is still armed at
  // that point, it writes the message and aborts the whole test program.
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (armed_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (armed_) {
            std::fputs("deadlock: the off-main switch and the main thread wait for each other\n",
                       stderr);
            std::abort();
          }
        }) {}
  // Disarming before the join lets the polling thread end within one 10 ms sleep.
  ~Watchdog() {
    armed_ = false;
    thread_.join();
  }

 private:
  // armed_ is declared before thread_, so it is initialised before the thread that reads it
  // starts.
  std::atomic<bool> armed_{true};
  std::thread thread_;
};

TEST_F(AppStateTest, AnOffMainSwitchNeverDeadlocksWithTheMainThreadsCommands) {
  platform::QueueMainThread main;  // this thread is the main thread
  db.seed_profiles();
  ModuleRegistry registry;
  registry.register_module(std::make_unique<MainThreadModule>(main));
  // The registry is moved into the Switcher, which here has rollback off.
  AppState state(Core(Switcher(std::move(registry), false), db.take_store()));
  // The 30 s limit is longer than the 20 s given to run_until below, so the watchdog fires only if
  // the loop itself hangs.
  Watchdog watchdog(std::chrono::seconds(30));

  std::atomic<bool> requested{false};
  std::atomic<bool> done{false};
  // Starts out as an error, so a switch that never ran cannot pass for a success.
  Result<SwitchReport> report = fail(TandrelError::other("not run"));
  std::thread background([&] {
    requested = true;
    // with_core_on_main sends the switch to the main-thread queue and blocks this thread until the
    // main thread has run it.
    report = state.with_core_on_main(main, [](Core& core) { return core.switch_mode(Mode::Work); });
    done = true;
  });

  // The main thread runs a command of its own while the background switch is
  // waiting: it takes the lock, which the background thread must not hold.
  while (!requested) std::this_thread::yield();
  // The 20 ms gives the background thread time to get into with_core_on_main before the main
  // thread takes the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If the background thread held the lock while it waited for the queue, this call would never
  // return, and the watchdog would abort.
  auto mode = state.with_core([](Core& core) { return core.store().current_mode(); });
  ASSERT_TRUE(mode);
  // Runs queued main-thread work until the background switch reports done, or for at most 20 s.
  main.run_until([&] { return done.load(); }, std::chrono::seconds(20));
  background.join();

  ASSERT_TRUE(report) << report.error().message();
  // from is null because no mode was set before, and pictures is applied on the main thread.
  EXPECT_EQ(write_switch_report(*report),
            R"({"from":null,"to":"work","rolled_back":false,"outcomes":[)"
            R"({"status":"applied","module":"pictures"}]})");
}

}  // namespace
}  // namespace tandrel::switching
