/*
 * Tests build_registry on two fronts. It checks the order, names and support flags of the sixteen
 * modules and the Info log line for each registration. It also checks that building creates no
 * folder on disk. With services that carry no environment, the modules that need one must report
 * "no environment service" under their own id.
 */
#include "modules/registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>

#include "core/log.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::modules {
namespace {

// One expected module: its id, display name and is_supported value.
struct Row {
  const char* id;
  const char* name;
  bool supported;
};

// Rows are in registration order and compared by index, so a reordered registry fails even with
// the same set.
const Row kRegistry[] = {
    {"wallpaper", "Wallpaper", true},
    {"theme", "Theme (light/dark)", true},
    {"explorer_favs", "Explorer Favourites", false},
    {"finder_sidebar", "Finder Sidebar", true},
    {"download_location", "Download Location", false},
    {"folder_redirect", "Folder Redirection", false},
    {"desktop_shortcuts", "Desktop app shortcuts", true},
    {"notifications", "Notifications", false},
    {"web_filter", "Distraction blocker", true},
    {"network", "Network", true},
    {"app_lifecycle", "App Lifecycle", true},
    {"browser", "Browser", true},
    {"taskbar", "Taskbar Pins", false},
    {"dock", "Dock", true},
    {"start_menu_pins", "Start Menu Pins", false},
    {"virtual_desktop", "Virtual Desktop", false},
};

TEST(BuildRegistry, HoldsTheSixteenModulesInOrderAndLogsEachRegistration) {
  test::TempDir dir;
  platform::Services services;
  services.env = std::make_shared<test::MapEnv>();
  // The root and the cache folder are never created here, so their absence afterwards shows
  // building wrote nothing.
  services.paths = platform::SystemPaths((dir / "root").string());
  log::CaptureSink logs;

  // The registration log lines are emitted here, while logs is in scope.
  const auto registry = build_registry(dir / "cache", services);

  const auto& modules = registry.modules();
  ASSERT_EQ(modules.size(), std::size(kRegistry));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(modules[i]->id(), kRegistry[i].id) << i;
    EXPECT_EQ(modules[i]->name(), kRegistry[i].name) << i;
    EXPECT_EQ(modules[i]->is_supported(), kRegistry[i].supported) << kRegistry[i].id;
  }
  const auto lines = logs.with_message("registered platform module");
  ASSERT_EQ(lines.size(), std::size(kRegistry));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, log::Level::Info);
    EXPECT_EQ(log::field(lines[i], "module"), kRegistry[i].id);
  }
  // Building touches nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
  EXPECT_FALSE(std::filesystem::exists(dir / "root"));
}

// A module that expands paths or reads HOME, built from services without an
// environment, reports it instead of reading the process's own.
TEST(BuildRegistry, ModulesThatNeedTheEnvironmentReportWhenThereIsNone) {
  test::TempDir dir;
  platform::Services services;
  // services.env is left unset, unlike in the test above.
  services.paths = platform::SystemPaths((dir / "root").string());
  const auto registry = build_registry(dir / "cache", services);

  Profile profile;
  // Each apply-checked module gets a section to act on: a favourite with a %USERPROFILE% path, a
  // downloads folder and a browser selection.
  profile.config.explorer_favourites = std::vector<NamedPath>{{"Work", "%USERPROFILE%\\Work"}};
  profile.config.folder_redirect.emplace().downloads = (dir / "dl").string();
  profile.config.browser = BrowserSelection{.browser = "chrome", .profile = "Default"};

  // These modules show the missing environment on snapshot, those in by_apply on apply; all others
  // are skipped.
  const std::set<std::string_view> by_snapshot = {"taskbar", "dock", "start_menu_pins"};
  const std::set<std::string_view> by_apply = {"explorer_favs", "download_location",
                                               "folder_redirect", "browser"};
  std::size_t checked = 0;
  for (const auto& module : registry.modules()) {
    const std::string_view id = module->id();
    std::optional<TandrelError> error;
    if (by_snapshot.contains(id)) {
      if (auto state = module->snapshot_current(); !state) error = state.error();
    } else if (by_apply.contains(id)) {
      if (auto applied = module->apply(profile); !applied) error = applied.error();
    } else {
      continue;
    }
    ++checked;
    ASSERT_TRUE(error) << id;
    EXPECT_EQ(error->module_id(), id);
    EXPECT_EQ(error->detail(), "no environment service") << id;
  }
  // Confirms that every listed id was found in the registry, not just that the found ones failed.
  EXPECT_EQ(checked, by_snapshot.size() + by_apply.size());
  // The failing download redirection created no folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "dl"));
}

}  // namespace
}  // namespace tandrel::modules
