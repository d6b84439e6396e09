// The end of the program while the managed pull waits on a portal that never
// answers. A test program of its own: once the program starts to end, every
// HTTP request of the process gives up at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "app/pull_hook.hpp"
#include "app/run.hpp"
#include "fakes/fake_desktop.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "store/profile_store.hpp"
#include "support/fake_portal.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"
#include "switching/background_loops.hpp"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Enrols the device to the portal, waits until the pull's configuration
// request hangs there, then ends the loop as Quit does.
class StalledPullDesktop final : public Desktop, public switching::EventSink {
 public:
  explicit StalledPullDesktop(test::FakePortal& portal) : portal_(portal) {}
  Status open() override { return {}; }
  void build_window(const std::optional<WindowStorage>&) override {}
  shell::TrayBackend& tray() override { return tray_; }
  shell::GlobalShortcut& shortcut() override { return shortcut_; }
  shell::MainWindow& window() override { return window_; }
  switching::EventSink& events() override { return *this; }
  void emit(std::string_view, std::string) override {}
  int run_loop(RunningApp& app) override {
    auto enrolled = app.state()->with_core([&](switching::Core& core) {
      return core.store().set_managed_source(portal_.url(), "acme");
    });
    EXPECT_TRUE(enrolled);
    pull_hanging = portal_.wait_for_requests(1, std::chrono::seconds(10));
    quit_at = Clock::now();
    return 0;
  }
  void quit(int) override {}

  bool pull_hanging = false;
  Clock::time_point quit_at;

 private:
  test::FakePortal& portal_;
  fakes::FakeTray tray_;
  fakes::FakeWindow window_;
  fakes::FakeShortcut shortcut_;
};

TEST(QuitTest, QuitDuringAHangingPullIsPromptAndLeavesTheStoreClosedAndWhole) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "run");
  test::FakePortal portal;
  test::PortalAnswer never;
  never.header_delay = std::chrono::hours(1);
  portal.serve_config(never);

  RunOptions options;
  options.argv = {"tandrel"};
  options.cwd = "/";
  options.exe = "/usr/bin/tandrel";
  options.services.env = std::make_shared<test::MapEnv>(
      std::map<std::string, std::string>{{"HOME", (dir.path() / "home").string()},
                                         {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                                         {"TANDREL_LOG", "off"}});
  options.services.paths = platform::SystemPaths((dir.path() / "root").string());
  options.services.http = std::make_shared<platform::CurlHttpClient>();
  options.hooks.build_registry = [](const fs::path&) { return switching::ModuleRegistry{}; };
  options.hooks.start_pull = [](RunningApp& app) {
    return start_pull_thread(app, {std::chrono::milliseconds(10), std::chrono::hours(1)});
  };
  std::vector<std::string> fatal;
  options.report_fatal = [&](std::string_view text) { fatal.push_back(std::string(text)); };

  StalledPullDesktop desktop(portal);
  EXPECT_EQ(run_with(desktop, std::move(options)), 0);
  const auto took = Clock::now() - desktop.quit_at;
  ASSERT_TRUE(desktop.pull_hanging);
  EXPECT_TRUE(fatal.empty());
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(switching::background_loops().running(), 0u);

  // Closed: the write-ahead log is folded into the file, which is whole and
  // holds what was written.
  const fs::path db = dir.path() / "home/.local/share/app.tandrel.desktop/tandrel.db";
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  auto store = store::ProfileStore::open(db.string());
  ASSERT_TRUE(store);
  auto source = store->get_managed_source();
  ASSERT_TRUE(source && *source);
  EXPECT_EQ((*source)->org_id, "acme");
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  std::string verdict;
  sqlite3_exec(
      handle, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] ? values[0] : "";
        return 0;
      },
      &verdict, nullptr);
  sqlite3_close(handle);
  EXPECT_EQ(verdict, "ok");
}

}  // namespace
}  // namespace tandrel::app
