/*
 * Tests run_with, the program's start-up and event loop, against FakeDesktop. FakeDesktop logs
 * each desktop call and emitted event to a journal and records what build_window received. RunTest
 * builds options over a temp folder with its own HOME and runtime folder and an empty module
 * registry, and it collects fatal reports in fatal_. Each test can then check the exit status, the
 * journal order and the files start-up leaves. UntrustedGuardFolderTest removes the runtime
 * folder, so the single-instance guard must pick its folder elsewhere.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/program_hooks.hpp"
#include "fakes/fake_desktop.hpp"
#include "shell/single_instance.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"
#include "switching/background_loops.hpp"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;

class FakeDesktop final : public Desktop, public switching::EventSink {
 public:
  // The call is logged first, so a failed open still shows up as the only journal entry.
  Status open() override {
    journal.add("desktop.open");
    if (open_error) return fail(TandrelError::other(*open_error));
    return {};
  }
  // Reads the watched folder's mode at the moment the window is built. The 07777 mask keeps the
  // permission, setuid, setgid and sticky bits and drops the file type.
  void build_window(const std::optional<WindowStorage>& given) override {
    journal.add("desktop.window");
    storage = given;
    struct stat st {};
    if (!watched_dir.empty() && ::stat(watched_dir.c_str(), &st) == 0) {
      mode_at_window = st.st_mode & 07777;
    }
  }
  shell::TrayBackend& tray() override { return tray_; }
  shell::GlobalShortcut& shortcut() override { return shortcut_; }
  shell::MainWindow& window() override { return window_; }
  switching::EventSink& events() override { return *this; }
  void emit(std::string_view event, std::string) override { journal.add(std::string(event)); }
  // Returns 7 so tests can tell that run_with passes the loop's status through. during_loop runs
  // while the loop is active, for example to make a later start try its claim.
  int run_loop(RunningApp& app) override {
    journal.add(app.state() ? "loop(state ready)" : "loop");
    if (during_loop) during_loop();
    return 7;
  }
  void quit(int status) override { journal.add("quit " + std::to_string(status)); }

  fakes::Journal journal;
  fakes::FakeTray tray_{&journal};
  fakes::FakeWindow window_{&journal};
  fakes::FakeShortcut shortcut_{&journal};
  std::optional<std::string> open_error;
  // The mode this folder had when the window was built.
  fs::path watched_dir;
  std::function<void()> during_loop;
  std::optional<WindowStorage> storage;
  std::optional<unsigned> mode_at_window;
};

class RunTest : public ::testing::Test {
 protected:
  // HOME and XDG_RUNTIME_DIR point inside dir_ and logging is off, so start-up only touches the
  // temp folder.
  RunOptions options() {
    RunOptions o;
    o.argv = {"tandrel"};
    o.cwd = "/";
    o.exe = "/usr/bin/tandrel";
    auto env = std::make_shared<test::MapEnv>(
        std::map<std::string, std::string>{{"HOME", (dir_ / "home").string()},
                                           {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                           {"TANDREL_LOG", "off"}});
    o.services.env = env;
    o.services.paths = platform::SystemPaths((dir_ / "root").string());
    o.hooks.build_registry = [](const fs::path&) { return switching::ModuleRegistry{}; };
    o.report_fatal = [this](std::string_view text) { fatal_.push_back(std::string(text)); };
    return o;
  }
  fs::path data_dir() const { return dir_ / "home/.local/share/app.tandrel.desktop"; }

  // Only the runtime folder is made in advance. Home is left to start-up, so tests can check
  // whether it was created.
  void SetUp() override { fs::create_directories(dir_ / "run"); }

  test::TempDir dir_;
  FakeDesktop desktop_;
  std::vector<std::string> fatal_;
};

TEST_F(RunTest, StartsTheLoopAfterSetup) {
  // 7 is run_loop's value passed through, and the last entry shows the state was published before
  // the loop began.
  EXPECT_EQ(run_with(desktop_, options()), 7);
  const auto entries = desktop_.journal.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "desktop.open");
  EXPECT_EQ(entries.back(), "loop(state ready)");
  EXPECT_TRUE(desktop_.window_.snapshot().visible);
  EXPECT_TRUE(fs::exists(data_dir() / "tandrel.db"));
  EXPECT_TRUE(fs::exists(dir_ / "home/.config/autostart/tandrel.desktop"));
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(RunTest, TheWindowKeepsItsFilesInThePrivateDataFolderAndNotInTheCacheFolder) {
  // The web view keeps its storage in the data folder and would create it
  // with its own mode.
  ::umask(022);
  desktop_.watched_dir = data_dir();
  EXPECT_EQ(run_with(desktop_, options()), 7);
  EXPECT_EQ(desktop_.mode_at_window, 0700u);
  // The view's cache is written as soon as it starts: never in the cache
  // folder, which start-up does not create.
  ASSERT_TRUE(desktop_.storage);
  EXPECT_EQ(desktop_.storage->data, data_dir() / "webview");
  EXPECT_EQ(desktop_.storage->cache, dir_ / "run/app.tandrel.desktop/webview-cache");
  EXPECT_FALSE(fs::exists(dir_ / "home/.cache"));
  const auto entries = desktop_.journal.entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], "desktop.open");
  EXPECT_EQ(entries[1], "desktop.window");
}

TEST_F(RunTest, TheBackgroundLoopsEndWithTheEventLoop) {
  // The program's own hooks: the automation thread and the pull loop, both
  // pausing when the event loop ends. Nothing of the app may be in use once
  // run_with returns, since the process's objects go next.
  RunOptions o = options();
  auto hooks = program_hooks();
  o.hooks.start_automation = hooks.start_automation;
  o.hooks.start_pull = hooks.start_pull;
  EXPECT_EQ(run_with(desktop_, std::move(o)), 7);
  EXPECT_TRUE(switching::background_loops().stopping());
  EXPECT_EQ(switching::background_loops().running(), 0u);
}

TEST_F(RunTest, ASecondLaunchHandsOverBeforeTouchingAnything) {
  int shows = 0;
  // Takes the guard first, in the same runtime folder the run will use, so run_with finds an owner
  // already there.
  auto first = shell::claim_single_instance(dir_ / "run/app.tandrel.desktop", {}, "/",
                                            [&](auto, auto) { ++shows; });
  ASSERT_TRUE(first);
  ASSERT_EQ(first->role, shell::InstanceRole::Owner);
  // Status 0 with one show means the run asked the owner to show and exited without opening the
  // desktop or creating home.
  EXPECT_EQ(run_with(desktop_, options()), 0);
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(desktop_.journal.entries().empty());
  EXPECT_FALSE(fs::exists(dir_ / "home"));
}

// Without a runtime folder the guard lives in the temp folder; a folder
// planted there that cannot be trusted must not leave the program unguarded.
class UntrustedGuardFolderTest : public RunTest {
 protected:
  RunOptions options_without_runtime_dir() {
    RunOptions o = options();
    o.services.env = std::make_shared<test::MapEnv>(
        std::map<std::string, std::string>{{"HOME", (dir_ / "home").string()},
                                           {"TMPDIR", (dir_ / "tmp").string()},
                                           {"TANDREL_LOG", "off"}});
    return o;
  }
  fs::path usual_folder() const {
    // The folder name in TMPDIR is suffixed with the effective uid.
    return dir_ / "tmp" / ("app.tandrel.desktop-" + std::to_string(::geteuid()));
  }
  // The ways the usual folder can be planted by someone else.
  std::vector<std::pair<std::string, std::function<void()>>> plantings() {
    std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"open to everyone",
         [this] {
           fs::create_directories(usual_folder());
           fs::permissions(usual_folder(), fs::perms::all);
         }},
        {"a link",
         [this] {
           fs::create_directories(dir_ / "elsewhere");
           fs::create_directories(dir_ / "tmp");
           fs::create_directory_symlink(dir_ / "elsewhere", usual_folder());
         }},
    };
    // Changing a folder's owner to another uid needs root, so the third planting is only added
    // when the test runs as root.
    if (::geteuid() == 0) {
      all.emplace_back("another user's", [this] {
        fs::create_directories(usual_folder());
        fs::permissions(usual_folder(), fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(usual_folder().c_str(), 4321, 4321), 0);
      });
    }
    return all;
  }
};

TEST_F(UntrustedGuardFolderTest, TheFirstStartGuardsFromAPrivateFolderThatALaterStartFinds) {
  for (auto& [what, plant] : plantings()) {
    SCOPED_TRACE(what);
    // Each planting starts from an empty tmp and home, so one case cannot leave a folder behind
    // for the next.
    fs::remove_all(dir_ / "tmp");
    fs::remove_all(dir_ / "home");
    plant();
    // While the first start runs its loop, a later start (the same folder
    // choice, done here by hand) must find it and hand over.
    std::optional<shell::InstanceRole> later_role;
    FakeDesktop desktop;
    desktop.during_loop = [&] {
      auto later = shell::claim_single_instance(data_dir() / kPrivateInstanceFolder, {}, "/",
                                                [](auto, auto) {});
      if (later) later_role = later->role;
    };
    EXPECT_EQ(run_with(desktop, options_without_runtime_dir()), 7);
    EXPECT_EQ(later_role, shell::InstanceRole::HandedOver);
    // Two shows: one from setup and one from the later start handing over.
    EXPECT_EQ(desktop.window_.snapshot().shows, 2);  // setup's show, then the later start's
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / kPrivateInstanceFolder).c_str(), &st), 0);
    // The private guard folder must be owner-only, mode 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fatal_.empty());
  }
}

TEST_F(UntrustedGuardFolderTest, ALaterStartFindsTheFirstInThePrivateFolder) {
  for (auto& [what, plant] : plantings()) {
    SCOPED_TRACE(what);
    fs::remove_all(dir_ / "tmp");
    fs::remove_all(dir_ / "home");
    plant();
    // Makes the data folder owner-only so the first claim can take the private guard folder before
    // run_with starts.
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms::owner_all, fs::perm_options::replace);
    int shows = 0;
    auto first = shell::claim_single_instance(data_dir() / kPrivateInstanceFolder, {}, "/",
                                              [&](auto, auto) { ++shows; });
    ASSERT_TRUE(first);
    ASSERT_EQ(first->role, shell::InstanceRole::Owner);
    FakeDesktop desktop;
    EXPECT_EQ(run_with(desktop, options_without_runtime_dir()), 0);
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(desktop.journal.entries().empty());
  }
}

TEST_F(UntrustedGuardFolderTest, WithNoUsableFolderTheProgramDoesNotStart) {
  // Plants the world-open folder and puts a file where the data folder's parent belongs, so no
  // guard folder is usable. The run exits with 1 and the desktop is never opened.
  plantings()[0].second();
  test::write_file(dir_ / "home/.local/share", "in the way");
  EXPECT_EQ(run_with(desktop_, options_without_runtime_dir()), 1);
  ASSERT_EQ(fatal_.size(), 1u);
  EXPECT_TRUE(
      fatal_[0].starts_with("error while running Tandrel: single-instance guard "
                            "unavailable: "))
      << fatal_[0];
  EXPECT_TRUE(desktop_.journal.entries().empty());
}

TEST_F(RunTest, NoDisplayEndsBeforeSetup) {
  desktop_.open_error = "cannot open display";
  EXPECT_EQ(run_with(desktop_, options()), 1);
  EXPECT_EQ(fatal_, std::vector<std::string>{"error while running Tandrel: cannot open display"});
  EXPECT_FALSE(fs::exists(dir_ / "home"));
  EXPECT_EQ(desktop_.journal.entries(), std::vector<std::string>{"desktop.open"});
}

TEST_F(RunTest, AFailedSetupNeverShowsTheWindow) {
  // A file where a folder is needed makes setup fail with the system's "Not a directory" message.
  test::write_file(dir_ / "home/.local/share", "in the way");
  EXPECT_EQ(run_with(desktop_, options()), 1);
  EXPECT_EQ(fatal_, std::vector<std::string>{"error while running Tandrel: Not a directory"});
  EXPECT_EQ(desktop_.window_.snapshot().shows, 0);
  // No entry may be the bare "loop", which run_loop writes when it runs without a published state.
  for (const auto& entry : desktop_.journal.entries()) EXPECT_NE(entry, "loop");
}

}  // namespace
}  // namespace tandrel::app
