#include "app/run.hpp"

#include <gtest/gtest.h>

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
  Status open() override {
    journal.add("desktop.open");
    if (open_error) return fail(TandrelError::other(*open_error));
    return {};
  }
  shell::TrayBackend& tray() override { return tray_; }
  shell::GlobalShortcut& shortcut() override { return shortcut_; }
  shell::MainWindow& window() override { return window_; }
  switching::EventSink& events() override { return *this; }
  void emit(std::string_view event, std::string) override { journal.add(std::string(event)); }
  int run_loop(RunningApp& app) override {
    journal.add(app.state() ? "loop(state ready)" : "loop");
    return 7;
  }
  void quit(int status) override { journal.add("quit " + std::to_string(status)); }

  fakes::Journal journal;
  fakes::FakeTray tray_{&journal};
  fakes::FakeWindow window_{&journal};
  fakes::FakeShortcut shortcut_{&journal};
  std::optional<std::string> open_error;
};

class RunTest : public ::testing::Test {
 protected:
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

  void SetUp() override { fs::create_directories(dir_ / "run"); }

  test::TempDir dir_;
  FakeDesktop desktop_;
  std::vector<std::string> fatal_;
};

TEST_F(RunTest, StartsTheLoopAfterSetup) {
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
  auto first = shell::claim_single_instance(dir_ / "run/app.tandrel.desktop", {}, "/",
                                            [&](auto, auto) { ++shows; });
  ASSERT_TRUE(first);
  ASSERT_EQ(first->role, shell::InstanceRole::Owner);
  EXPECT_EQ(run_with(desktop_, options()), 0);
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(desktop_.journal.entries().empty());
  EXPECT_FALSE(fs::exists(dir_ / "home"));
}

TEST_F(RunTest, NoDisplayEndsBeforeSetup) {
  desktop_.open_error = "cannot open display";
  EXPECT_EQ(run_with(desktop_, options()), 1);
  EXPECT_EQ(fatal_, std::vector<std::string>{"error while running Tandrel: cannot open display"});
  EXPECT_FALSE(fs::exists(dir_ / "home"));
  EXPECT_EQ(desktop_.journal.entries(), std::vector<std::string>{"desktop.open"});
}

TEST_F(RunTest, AFailedSetupNeverShowsTheWindow) {
  test::write_file(dir_ / "home/.local/share", "in the way");
  EXPECT_EQ(run_with(desktop_, options()), 1);
  EXPECT_EQ(fatal_, std::vector<std::string>{"error while running Tandrel: Not a directory"});
  EXPECT_EQ(desktop_.window_.snapshot().shows, 0);
  for (const auto& entry : desktop_.journal.entries()) EXPECT_NE(entry, "loop");
}

}  // namespace
}  // namespace tandrel::app
