/*
 * Tests the Finder sidebar module against a GTK bookmarks file kept under a temporary HOME. The
 * fixture sets HOME in a map-based environment and hands that map to GtkBookmarksFavorites. It
 * builds the module from those services and creates four real folders that bookmark lines can
 * point at. Each test writes the bookmarks file, then calls snapshot_current, capture_into, apply
 * or revert. It then reads the file back or checks the captured log records. The url and path
 * helpers give the percent-encoded URL and the plain path of one folder, so expected text matches
 * what the module reads and writes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "platform/linux/gtk_bookmarks_favorites.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tandrel;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

class FinderSidebarModule : public ::testing::Test {
 protected:
  // HOME is set in env_, the map given to the favorites service, so the bookmarks file resolves
  // under the temporary home.
  void SetUp() override {
    env_->set("HOME", home_.string());
    services_.favorites = std::make_shared<platform::GtkBookmarksFavorites>(env_);
    module_ = modules::make_finder_sidebar(services_);
    // Only these four folders exist, so a line naming "Missing" never resolves.
    for (const char* d : {"Work Docs", "Projects", "Old", "Reports"})
      fs::create_directories(dir_ / d);
  }
  fs::path bookmarks() const { return home_ / ".config/gtk-3.0/bookmarks"; }
  // Each space becomes %20, and the search restarts from the front because "%20" holds no space.
  // For example, "Work Docs" becomes ".../Work%20Docs"; no other character is encoded.
  std::string url(const char* name) const {
    std::string u = "file://" + dir_.path().string() + "/" + name;
    for (std::size_t i; (i = u.find(' ')) != std::string::npos;) u.replace(i, 1, "%20");
    return u;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  Profile with_favourites(std::vector<NamedPath> list) {
    Profile p;
    p.config.explorer_favourites = std::move(list);
    return p;
  }

  TempDir dir_;
  // Built from dir_, which works only because dir_ is declared above it and so is initialised
  // first.
  fs::path home_ = dir_ / "home";
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  platform::Services services_;
  modules::ModulePtr module_;
};

// The smb line and the Missing folder are left out of the result. The text after the URL becomes
// the name, and a line without a label, like Projects with its trailing slash, takes the folder's
// base name.
TEST_F(FinderSidebarModule, SnapshotHoldsTheEntriesThatResolve) {
  write_file(bookmarks(), url("Work Docs") + " Docs\n" + "smb://server/share Share\n" +
                              url("Projects") + "/\n" + url("Missing") + " Missing\n");
  const auto state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->module, "finder_sidebar");
  EXPECT_EQ(state->data,
            json::Value::parse(R"([{"name":"Docs","path":")" + path("Work Docs") +
                               R"("},{"name":"Projects","path":")" + path("Projects") + R"("}])"));

  // capture_into yields the same name/path pairs as the snapshot, in file order.
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.explorer_favourites,
            (std::vector<NamedPath>{{"Docs", path("Work Docs")}, {"Projects", path("Projects")}}));
}

// Old and Projects resolve, so both are removed. Reports is appended, the empty path is skipped
// with a warning, and the two-line name is refused. The relative path is made absolute against the
// current directory, and the absent folder is still written with its space encoded.
TEST_F(FinderSidebarModule, ApplyReplacesOnlyTheEntriesThatResolve) {
  write_file(bookmarks(), url("Old") + " Old\n" + "smb://server/share Share\n" + url("Missing") +
                              "\n" + url("Projects") + "\n");
  log::CaptureSink logs;
  ASSERT_TRUE(module_->apply(with_favourites({
      {"Reports", path("Reports")},
      {"Bad", ""},
      {"Two\nlines", "/x"},
      {"Relative", "docs/notes"},
      {"Not there yet", "/no/such folder"},
  })));
  // Entries that do not resolve keep their order ahead of the new ones; a
  // failing entry does not stop those after it; paths are kept as given.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(read_file(bookmarks()), "smb://server/share Share\n" + url("Missing") + "\n" +
                                        url("Reports") + " Reports\n" + "file://" + cwd +
                                        "/docs/notes Relative\n" +
                                        "file:///no/such%20folder Not there yet\n");
  // Exactly one warning for the empty path, and its path field is the empty string.
  const auto bad = logs.with_message("skipping Finder favorite with bad path");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].level, log::Level::Warn);
  EXPECT_EQ(log::field(bad[0], "path"), "");
  // The name with a line break is the one refused, identified by its path "/x".
  const auto refused = logs.with_message("could not add Finder favorite");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(log::field(refused[0], "path"), "/x");
}

// An empty list and an absent favourites section both leave the file byte for byte as it was.
TEST_F(FinderSidebarModule, EmptyListsApplyNothingButRevertEverything) {
  const std::string original = url("Old") + " Old\nsmb://server/share Share\n";
  write_file(bookmarks(), original);
  ASSERT_TRUE(module_->apply(with_favourites({})));
  ASSERT_TRUE(module_->apply(Profile{}));
  EXPECT_EQ(read_file(bookmarks()), original);

  // Reverting to an empty snapshot removes the resolved Old line but keeps the smb line.
  ASSERT_TRUE(module_->revert(ModuleState{"finder_sidebar", json::Value::array()}));
  EXPECT_EQ(read_file(bookmarks()), "smb://server/share Share\n");
}

TEST_F(FinderSidebarModule, SnapshotRevertRoundTrip) {
  write_file(bookmarks(), url("Work Docs") + " Docs\n" + url("Projects") + "\n");
  const auto baseline = module_->snapshot_current();
  ASSERT_TRUE(baseline);
  ASSERT_TRUE(module_->apply(with_favourites({{"Reports", path("Reports")}})));
  ASSERT_TRUE(module_->revert(*baseline));
  EXPECT_EQ(module_->snapshot_current()->data, baseline->data);

  // A payload that is a string rather than an array fails as a serialization error.
  const auto bad = module_->revert(ModuleState{"finder_sidebar", json::Value("x")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Serialization);
}

// A folder in the file's place gives an empty snapshot and leaves the captured favourites unset,
// but it makes apply fail.
TEST_F(FinderSidebarModule, ListThatCannotBeOpened) {
  fs::create_directories(bookmarks());  // a folder in the file's place
  const auto state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data, json::Value::array());
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_FALSE(config.explorer_favourites);
  const auto result = module_->apply(with_favourites({{"Reports", path("Reports")}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'finder_sidebar' failed: could not open the Favorites list");
}

}  // namespace
