/*
 * Exercises the app-lifecycle module in four parts: turning close rules into lower-cased targets,
 * applying them to running applications, choosing the arguments an `open` call gets for a launch
 * target, and clamping the launch delay. The fixture builds the module over a fake `open` placed
 * under a sysroot, a queued main thread running on its own thread, and a sleep that only records
 * each pause. Applying a profile returns before the work finishes, so each check first waits for
 * the module's workers. Running applications come from one of two sources: an in-memory fake that
 * records each action and calling thread, or a tab-separated list file.
 */
#include "modules/app_lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "platform/linux/listed_running_apps.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

using namespace std::chrono_literals;
using test::Calls;
using Args = std::vector<std::string>;

// Running applications held in memory; records what was asked of them and
// on which thread.
class FakeRunningApps final : public platform::RunningApps {
 public:
  // list() returns a copy of the fixed applications and notes the calling thread, so tests can
  // tell whether and where the list was read.
  explicit FakeRunningApps(std::vector<App> apps) : apps_(std::move(apps)) {}
  std::vector<App> list() override {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    return apps_;
  }
  // Each call is kept as "action handle" text, in call order.
  void hide(std::uint64_t h) override { record("hide", h); }
  void terminate(std::uint64_t h) override { record("terminate", h); }

  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Uses the same mutex as list() and the readers, since the module may call from its main thread
  // while the test thread reads.
  void record(const char* what, std::uint64_t h) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    actions_.push_back(std::string(what) + " " + std::to_string(h));
  }
  std::mutex mutex_;
  std::vector<App> apps_;
  std::vector<std::string> actions_;
  std::vector<std::thread::id> threads_;
};

platform::RunningApps::App app(std::uint64_t h, std::optional<std::string> name,
                               std::optional<std::string> bundle) {
  return {h, std::move(name), std::move(bundle)};
}

// Empty matches are dropped and order is kept. Lower-casing goes character by character, so the
// final Σ becomes σ, not the word-final ς.
TEST(CloseTargets, LowerCasedInOrderWithoutEmptyMatches) {
  const std::vector<AppAction> actions = {
      {"Slack", CloseAction::Close}, {"", CloseAction::Close}, {"ΣΟΦΟΣ", CloseAction::Minimise}};
  EXPECT_EQ(close_targets(actions), (std::vector<CloseTarget>{{"slack", CloseAction::Close},
                                                              {"σοφος", CloseAction::Minimise}}));
}

TEST(ActOnWindows, FirstMatchingTargetDecidesForEachApplication) {
  FakeRunningApps apps({
      app(1, "Slack", "com.tinyspeck.slackmacgap"),
      app(2, "Messages", "com.apple.MobileSMS"),
      app(3, std::nullopt, "com.example.SLACKHELPER"),
      app(4, "Tandrel", "app.tandrel.main"),
      app(5, "Music", std::nullopt),
  });
  // Close ends in terminate and Minimise in hide. App 4 matches only "tandrel", since neither its
  // name nor its bundle contains an s. App 5 has no bundle and is closed through the s in "music".
  act_on_windows(apps, {{"slack", CloseAction::Close},
                        {"apple", CloseAction::Minimise},
                        {"s", CloseAction::Close},
                        {"tandrel", CloseAction::Minimise}});
  // Substrings of the lower-cased name or bundle identifier; the first
  // matching entry wins even when a later one matches too.
  EXPECT_EQ(apps.actions(), (std::vector<std::string>{"terminate 1", "hide 2", "terminate 3",
                                                      "hide 4", "terminate 5"}));
}

// Schemes, paths ending in lower-case .app (even when nothing exists there) and existing files,
// folders or symlinks are passed alone. A missing path goes with -a, and a dotted identifier of
// letters, digits and hyphens goes with -b, which is where "Safari.APP" lands. Anything with a
// space, an underscore, an empty segment or an embedded NUL goes with -a, as does an empty target.
// "/no/such/file:x" shows that a colon after a slash does not make a scheme.
TEST(OpenArguments, ChoosesHowTheTargetReachesOpen) {
  test::TempDir dir;
  test::write_file(dir / "Report.pdf", "x");
  std::filesystem::create_directory(dir / "Folder");
  std::filesystem::create_symlink(dir / "Report.pdf", dir / "link");
  const auto file = (dir / "Report.pdf").string();
  const auto folder = (dir / "Folder").string();
  const auto link = (dir / "link").string();
  struct Case {
    std::string target;
    Args args;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", {"https://example.com/a?b=c"}},
      {"slack://open", {"slack://open"}},
      {"mailto:me@example.com", {"mailto:me@example.com"}},
      {"/Applications/Missing Thing.app", {"/Applications/Missing Thing.app"}},
      {"Safari.app", {"Safari.app"}},
      {".app", {".app"}},
      {"com.example.app", {"com.example.app"}},  // ".app" comes before the identifier rule
      {file, {file}},
      {folder, {folder}},
      {link, {link}},
      {"/no/such/file:x", {"-a", "/no/such/file:x"}},
      {"/no/such/file", {"-a", "/no/such/file"}},
      {"com.tinyspeck.slackmacgap", {"-b", "com.tinyspeck.slackmacgap"}},
      {"com.my-app.Tool2", {"-b", "com.my-app.Tool2"}},
      {"Visual Studio Code", {"-a", "Visual Studio Code"}},
      {"com.example.my app", {"-a", "com.example.my app"}},
      {"com.example_x.tool", {"-a", "com.example_x.tool"}},
      {"com..example", {"-a", "com..example"}},
      {"Safari.APP", {"-b", "Safari.APP"}},
      {"", {"-a", ""}},
      {std::string("/etc/hosts\0x", 12), {"-a", std::string("/etc/hosts\0x", 12)}},
  };
  for (const auto& c : cases) {
    const auto args = open_arguments(c.target);
    ASSERT_TRUE(args) << c.target;
    EXPECT_EQ(*args, c.args) << c.target;
  }
}

// Any target starting with a dash is refused with ModuleFailed, whatever rule it would otherwise
// meet, because `open` would take it as an option.
TEST(OpenArguments, TargetsThatOpenWouldReadAsOptionsAreRefused) {
  for (const char* target : {"-a", "--args", "-foo://x", "-n.app", "-com.example.x"}) {
    const auto args = open_arguments(target);
    ASSERT_FALSE(args) << target;
    EXPECT_EQ(args.error().kind(), ErrorKind::ModuleFailed);
    EXPECT_TRUE(args.error().message().starts_with("module 'app_lifecycle' failed: refused"))
        << args.error().message();
  }
  // An existing file of such a name is reached through a relative path.
  test::TempDir dir;
  test::write_file(dir / "-notes.txt", "x");
  // The working directory is restored before the assertions, so a failing check cannot leave later
  // tests running inside the temporary folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto args = open_arguments("-notes.txt");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, Args{"./-notes.txt"});
}

// A missing delay means 2000 ms. Values above the largest millisecond count, such as 2^63, clamp
// to it instead of turning negative.
TEST(LaunchDelay, DefaultsToTwoSecondsAndSaturates) {
  EXPECT_EQ(launch_delay(std::nullopt), 2000ms);
  EXPECT_EQ(launch_delay(0), 0ms);
  EXPECT_EQ(launch_delay(1500), 1500ms);
  EXPECT_EQ(launch_delay(std::numeric_limits<std::uint64_t>::max()),
            std::chrono::milliseconds::max());
  EXPECT_EQ(launch_delay(std::uint64_t{1} << 63), std::chrono::milliseconds::max());
}

// The module with a fake `open` under a sysroot, a main thread of its own
// and a pause that is only recorded.
class AppLifecycleTest : public ::testing::Test {
 protected:
  // Installs the fake `open` at root/usr/bin/open, where the sysroot given to the module makes it
  // look for the tool, then starts the main thread.
  AppLifecycleTest() : fakes_(dir_ / "fakes") {
    open_ = fakes_.add_at("open", dir_ / "root/usr/bin/open");
    main_->start_own_thread();
  }
  // Waits for leftover workers before stopping the main thread, since close actions are posted to
  // that thread.
  ~AppLifecycleTest() override {
    EXPECT_TRUE(switching::wait_for_workers(20s));
    main_->stop();
  }

  // Uses the real process runner, so launches really run the fake `open`. The sleep only records
  // the pause under the fixture mutex, which keeps even a saturated delay instant.
  AppLifecycle module(
      std::shared_ptr<platform::RunningApps> apps,
      std::chrono::milliseconds tool_limit = AppLifecycleOptions::kDefaultToolLimit) {
    platform::Services services;
    services.processes = std::make_shared<platform::PosixProcessRunner>();
    services.main_thread = main_;
    services.running_apps = std::move(apps);
    services.paths = platform::SystemPaths((dir_ / "root").string());
    AppLifecycleOptions options;
    options.tool_limit = tool_limit;
    options.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(d);
    };
    return AppLifecycle(services, options);
  }
  // apply() hands the work to a worker and returns, so the checks only make sense after the
  // workers have been waited for.
  void apply_and_wait(const AppLifecycle& m, const ProfileConfig& config) {
    Profile p;
    p.config = config;
    ASSERT_TRUE(m.apply(p));
    ASSERT_TRUE(switching::wait_for_workers(20s));
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  test::TempDir dir_;
  test::FakeTools fakes_;
  std::filesystem::path open_;
  std::shared_ptr<platform::QueueMainThread> main_ = std::make_shared<platform::QueueMainThread>();
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// An empty launch list with no close list starts nothing: no worker, no list of apps, no `open`
// and no pause despite the 5 ms delay. The snapshot holds null.
TEST_F(AppLifecycleTest, NothingToDoStartsNoWorker) {
  auto apps = std::make_shared<FakeRunningApps>(std::vector{app(1, "Slack", "com.slack")});
  const auto m = module(apps);
  ProfileConfig config;
  config.auto_launch = std::vector<std::string>{};
  config.app_launch_delay_ms = 5;
  apply_and_wait(m, config);
  EXPECT_EQ(switching::live_workers(), 0u);
  EXPECT_TRUE(apps->threads().empty());
  EXPECT_TRUE(fakes_.calls("open").empty());
  EXPECT_TRUE(pauses().empty());
  EXPECT_EQ(m.snapshot_current()->data, json::Value(nullptr));
}

// Close rules match case-insensitively, and a value-initialised action hides, as Minimise does.
// Launch targets are trimmed before `open`, and the unset delay gives one 2000 ms pause between
// the closes and the launches.
TEST_F(AppLifecycleTest, ClosesOnTheMainThreadThenPausesThenLaunchesInOrder) {
  auto apps = std::make_shared<FakeRunningApps>(std::vector{
      app(7, "Slack", "com.tinyspeck.slackmacgap"), app(8, "Music", "com.apple.Music")});
  const auto m = module(apps);
  ProfileConfig config;
  config.auto_close = std::vector<AppAction>{{"SLACK", CloseAction::Close}, {"music", {}}};
  config.auto_launch =
      std::vector<std::string>{" https://intranet.example ", "Mail", "com.microsoft.Outlook"};
  apply_and_wait(m, config);
  EXPECT_EQ(apps->actions(), (std::vector<std::string>{"terminate 7", "hide 8"}));
  for (const auto& id : apps->threads()) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(pauses(), (std::vector{2000ms}));
  EXPECT_EQ(fakes_.calls("open"),
            (Calls{{"https://intranet.example"}, {"-a", "Mail"}, {"-b", "com.microsoft.Outlook"}}));
}

// A pause needs a close list, at least one launch and a non-zero delay. A close list of only empty
// matches reads no app list yet still pauses. A close list alone reads the list without pausing.
TEST_F(AppLifecycleTest, PauseHappensOnlyBetweenACloseListAndLaunches) {
  struct Case {
    const char* name;
    std::optional<std::vector<AppAction>> close;
    std::optional<std::vector<std::string>> launch;
    std::optional<std::uint64_t> delay;
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t opens;
    std::size_t app_lists;
  };
  using Actions = std::vector<AppAction>;
  using Texts = std::vector<std::string>;
  const Case cases[] = {
      {"launch only: no pause", {}, Texts{"Mail"}, 9000, {}, 1, 0},
      {"close only: no pause", Actions{{"x", {}}}, Texts{}, 9000, {}, 0, 1},
      {"empty matches still pause", Actions{{"", {}}}, Texts{"Mail"}, 300, {300ms}, 1, 0},
      {"zero delay", Actions{{"x", {}}}, Texts{"Mail"}, 0, {}, 1, 1},
      {"huge delay saturates",
       Actions{{"x", {}}},
       Texts{"Mail"},
       std::numeric_limits<std::uint64_t>::max(),
       {std::chrono::milliseconds::max()},
       1,
       1},
  };
  // Each case gets a new module and a fresh fake list. The recorded opens and pauses are cleared,
  // the pauses under the fixture mutex.
  for (const auto& c : cases) {
    auto apps = std::make_shared<FakeRunningApps>(std::vector{app(1, "Mail", "com.apple.mail")});
    const auto m = module(apps);
    fakes_.clear_calls("open");
    {
      std::lock_guard lock(mutex_);
      pauses_.clear();
    }
    ProfileConfig config;
    config.auto_close = c.close;
    config.auto_launch = c.launch;
    config.app_launch_delay_ms = c.delay;
    apply_and_wait(m, config);
    EXPECT_EQ(pauses(), c.pauses) << c.name;
    EXPECT_EQ(fakes_.calls("open").size(), c.opens) << c.name;
    EXPECT_EQ(apps->threads().size() > 0, c.app_lists > 0) << c.name;
  }
}

// Each failing target yields one warning, and the rest still run. The log keeps each target as
// given, while `open` gets it trimmed. "-rf" is refused without calling `open`, and "Slow" is cut
// off by the 3 s limit. In the error text, the quote inside Na"me is escaped.
TEST_F(AppLifecycleTest, FailedOrRefusedLaunchesAreWarnedAndTheRestStillRun) {
  fakes_.answer_args("open", {"-a", "Nope"}, {.exit_code = 1});
  fakes_.answer_args("open", {"-a", "Slow"}, {.sleep = 60s});
  // Short enough to cut off the hanging `open`, long enough for the others on
  // a busy machine.
  const auto m = module(nullptr, 3s);
  // The capture starts before apply(), so warnings written while the worker runs are caught.
  log::CaptureSink logs;
  ProfileConfig config;
  config.auto_launch = std::vector<std::string>{" Nope", "-rf", "Slow", "Na\"me\n", "Mail"};
  fakes_.answer_args("open", {"-a", "Na\"me"}, {.exit_code = 3});
  apply_and_wait(m, config);
  EXPECT_EQ(fakes_.calls("open"),
            (Calls{{"-a", "Nope"}, {"-a", "Slow"}, {"-a", "Na\"me"}, {"-a", "Mail"}}));
  const auto warnings = logs.with_message("auto-launch failed");
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(log::field(warnings[0], "target"), " Nope");
  EXPECT_EQ(log::field(warnings[0], "error"),
            "module 'app_lifecycle' failed: open failed for \"Nope\" (exit status: 1)");
  EXPECT_EQ(log::field(warnings[1], "target"), "-rf");
  EXPECT_EQ(log::field(warnings[1], "error"),
            "module 'app_lifecycle' failed: refused to open \"-rf\": a target beginning with "
            "\"-\" would be read as an option");
  EXPECT_EQ(log::field(warnings[2], "error"),
            "module 'app_lifecycle' failed: open failed for \"Slow\" (timed out)");
  EXPECT_EQ(log::field(warnings[3], "target"), "Na\"me\n");
  EXPECT_EQ(log::field(warnings[3], "error"),
            "module 'app_lifecycle' failed: open failed for \"Na\\\"me\" (exit status: 3)");
}

// The list file is tab-separated with a comment header. A row without a state counts as running,
// terminated rows are not listed, and an empty name reads as absent. Hiding and quitting rewrite
// the state column in place, and quit rows drop out of the next list.
TEST_F(AppLifecycleTest, StandInListOfRunningAppsIsHiddenAndQuitWithoutRealProcesses) {
  const auto list = dir_ / "running-apps";
  test::write_file(list,
                   "# name\tbundle\tstate\n"
                   "Slack\tcom.tinyspeck.slackmacgap\n"
                   "Music\tcom.apple.Music\trunning\n"
                   "\tcom.example.nameless\n"
                   "Old Slack\tcom.tinyspeck.old\tterminated\n");
  auto apps = std::make_shared<platform::ListedRunningApps>(list.string());
  const auto listed = apps->list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].localized_name, std::nullopt);
  EXPECT_EQ(listed[2].bundle_identifier, "com.example.nameless");

  const auto m = module(apps);
  ProfileConfig config;
  config.auto_close = std::vector<AppAction>{{"slack", CloseAction::Close},
                                             {"MUSIC", CloseAction::Minimise},
                                             {"nameless", CloseAction::Minimise}};
  apply_and_wait(m, config);
  EXPECT_EQ(test::read_file(list),
            "# name\tbundle\tstate\n"
            "Slack\tcom.tinyspeck.slackmacgap\tterminated\n"
            "Music\tcom.apple.Music\thidden\n"
            "\tcom.example.nameless\thidden\n"
            "Old Slack\tcom.tinyspeck.old\tterminated\n");
  EXPECT_EQ(apps->list().size(), 2u);
}

}  // namespace
}  // namespace tandrel::modules
