// The seven modules that are registered but not supported on this system:
// what each operation does when called directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/unsupported/notifications.hpp"
#include "modules/unsupported/taskbar_pins.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::modules {
namespace {

namespace fs = std::filesystem;

// Suffix of every "not supported" error below, which reads "module '<text>' " followed by this;
// for most modules the text is the id, but taskbar, start_menu_pins and virtual_desktop put a
// reason sentence there instead.
constexpr const char* kUnsupported = "is not supported on this platform";

// Each test gets its own temp folder, an environment map pointing into it, services sharing that
// map, and a log sink that tests query by message.
class UnsupportedModulesTest : public ::testing::Test {
 protected:
  // BASE lets configs reach the temp folder as %BASE%; LOCALAPPDATA is the root the
  // start_menu_pins snapshot builds its layout path from.
  UnsupportedModulesTest() {
    env->set("BASE", dir.path().string());
    env->set("LOCALAPPDATA", (dir / "local").string());
    services.env = env;
  }

  // Maps a test-side id to its factory and builds the module with the fixture's services. The
  // module's own id() is checked against this key in IdentityAndSnapshots. An unknown id marks the
  // test failed and yields nullptr.
  ModulePtr make(std::string_view id) {
    using Factory = ModulePtr (*)(const platform::Services&);
    const std::pair<std::string_view, Factory> factories[] = {
        {"explorer_favs", make_explorer_favourites},
        {"download_location", make_download_location},
        {"folder_redirect", make_folder_redirect},
        {"notifications", make_notifications},
        {"taskbar", make_taskbar_pins},
        {"start_menu_pins", make_start_menu_pins},
        {"virtual_desktop", make_virtual_desktop}};
    for (const auto& [name, factory] : factories) {
      if (name == id) return factory(services);
    }
    ADD_FAILURE() << "no module " << id;
    return nullptr;
  }

  // Parses the config JSON. If parsing fails, the failure is recorded and an empty ProfileConfig
  // is used, so the case still runs. Mode and name are fixed; tests vary only the config.
  static Profile profile(const char* config_json) {
    auto config = json::read_profile_config(config_json);
    EXPECT_TRUE(config) << config_json;
    return Profile{Mode::Work, "Work", config ? *config : ProfileConfig{}};
  }

  // "ok" or the error's message.
  static std::string outcome(const Status& s) { return s ? "ok" : s.error().message(); }

  test::TempDir dir;
  // Shared so the fixture can set variables on the same map the modules read through services.env.
  std::shared_ptr<test::MapEnv> env = std::make_shared<test::MapEnv>();
  platform::Services services;
  // Collects log records; FolderRedirectWarnsPerFolderAndGoesOn inspects them and
  // RevertReadsTheStoredState expects none.
  log::CaptureSink logs;
};

// All seven modules report unsupported, yet snapshot_current still succeeds and tags the state
// with the module id. In an empty temp folder the data is an empty list or null, except
// start_menu_pins, which reports where its layout file would be and that it is absent.
TEST_F(UnsupportedModulesTest, IdentityAndSnapshots) {
  // Built as text with backslash separators after the temp path; the expected snapshot compares
  // this string exactly, and no file is written here.
  const std::string layout = (dir / "local").string() +
                             "\\Packages\\Microsoft.Windows.StartMenuExperienceHost_cw5n1h2txyewy"
                             "\\LocalState\\start2.bin";
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"explorer_favs", "Explorer Favourites", "[]"},
      {"download_location", "Download Location", "null"},
      {"folder_redirect", "Folder Redirection", R"({"desktop":null,"documents":null})"},
      {"notifications", "Notifications", "[]"},
      {"taskbar", "Taskbar Pins", "[]"},
      {"start_menu_pins", "Start Menu Pins",
       R"({"is_windows_11":false,"layout_path":)" + json::quoted(layout) +
           R"(,"layout_present":false})"},
      {"virtual_desktop", "Virtual Desktop", "null"},
  };
  for (const auto& [id, name, snapshot] : cases) {
    auto module = make(id);
    EXPECT_EQ(module->id(), id);
    EXPECT_EQ(module->name(), name);
    EXPECT_FALSE(module->is_supported()) << id;
    auto state = module->snapshot_current();
    ASSERT_TRUE(state) << id;
    EXPECT_EQ(state->module, id);
    // The snapshot data is compared as compact JSON text, so key order and spacing count.
    EXPECT_EQ(json::dump_value(state->data), snapshot) << id;
  }
}

TEST_F(UnsupportedModulesTest, TheStartMenuSnapshotSeesAnExistingLayoutFile) {
  const std::string layout = (dir / "local").string() +
                             "\\Packages\\Microsoft.Windows.StartMenuExperienceHost_cw5n1h2txyewy"
                             "\\LocalState\\start2.bin";
  // Any file at the layout path is enough; the content "x" is irrelevant.
  test::write_file(layout, "x");
  auto state = make("start_menu_pins")->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data["layout_present"], true);
}

// Each case applies one config and compares "ok" or the error text; the folders it lists must then
// exist. The final listing proves no case created anything else.
TEST_F(UnsupportedModulesTest, ApplyAndItsFolders) {
  // A regular file, so "%BASE%/a-file/sub" cannot be created and fails with "Not a directory".
  test::write_file(dir / "a-file", "x");
  struct Case {
    const char* module;
    const char* config;
    std::string result;
    std::vector<const char*> created;  // relative to the temp dir
  };
  const std::string unsupported_dl = std::string("module 'download_location' ") + kUnsupported;
  // Worked cases. folder_redirect skips the blank desktop entry, trims " %BASE%/docs " before
  // expanding it, creates docs and returns ok. download_location with no downloads key is ok. A
  // downloads value of spaces and U+3000 is refused as empty and creates nothing. "%BASE%/dl/in "
  // keeps its trailing space, creates the folder, and only then reports unsupported. explorer_favs
  // is ok only when the section is absent; even an empty list fails. notifications is always ok.
  const Case cases[] = {
      {"folder_redirect", "{}", "ok", {}},
      {"folder_redirect",
       R"({"folder_redirect":{"desktop":"  ","documents":" %BASE%/docs "}})",
       "ok",
       {"docs"}},
      {"download_location", "{}", "ok", {}},
      {"download_location", R"({"folder_redirect":{"desktop":"%BASE%/x"}})", "ok", {}},
      {"download_location",
       R"({"folder_redirect":{"downloads":" \u3000 "}})",
       "invalid configuration: download location path is empty",
       {}},
      {"download_location",
       R"({"folder_redirect":{"downloads":"%BASE%/dl/in "}})",
       unsupported_dl,
       {"dl/in "}},
      {"download_location",
       R"({"folder_redirect":{"downloads":"%BASE%/a-file/sub"}})",
       "io error: Not a directory",
       {}},
      {"explorer_favs", "{}", "ok", {}},
      {"explorer_favs",
       R"({"explorer_favourites":[]})",
       std::string("module 'explorer_favs' ") + kUnsupported,
       {}},
      {"explorer_favs",
       R"({"explorer_favourites":[{"name":"a","path":"C:/Users/Me/"},{"name":"b","path":"c:\\users\\me"}]})",
       std::string("module 'explorer_favs' ") + kUnsupported,
       {}},
      {"notifications", "{}", "ok", {}},
      {"notifications", R"({"notifications":{"suppress_apps":["Mail"]}})", "ok", {}},
      {"taskbar",
       "{}",
       std::string("module 'taskbar pinning is restricted by Windows; module pending on-device "
                   "validation' ") +
           kUnsupported,
       {}},
      {"start_menu_pins",
       "{}",
       std::string("module 'Start menu pinning (Windows 11 start2.bin) is pending on-device "
                   "validation' ") +
           kUnsupported,
       {}},
      {"virtual_desktop",
       R"({"theme":{"appearance":"dark"}})",
       std::string("module 'virtual desktop switching needs the undocumented "
                   "IVirtualDesktopManagerInternal (per-build IID); pending on-device "
                   "validation' ") +
           kUnsupported,
       {}},
  };
  // A fresh module and a fresh profile are built for every case, so no case sees another's state.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(make(c.module)->apply(profile(c.config))), c.result)
        << c.module << " " << c.config;
    for (const char* folder : c.created) {
      EXPECT_TRUE(fs::is_directory(dir / folder)) << c.config << ": " << folder;
    }
  }
  // Nothing else was created (the blank download path above, in particular).
  std::vector<std::string> entries;
  // Only the top level is listed, so "dl" stands for "dl/in "; the listing order is unspecified,
  // hence the sort.
  for (const auto& e : fs::directory_iterator(dir.path())) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a-file", "dl", "docs"}));
}

// The desktop target is a regular file, so creating it fails; the documents target exists, so the
// redirect call itself is reached and fails as unsupported. Both are logged once each, and apply
// still returns ok.
TEST_F(UnsupportedModulesTest, FolderRedirectWarnsPerFolderAndGoesOn) {
  test::write_file(dir / "a-file", "x");
  fs::create_directories(dir / "existing");
  auto module = make("folder_redirect");

  ASSERT_TRUE(module->apply(
      profile(R"({"folder_redirect":{"desktop":"%BASE%/a-file","documents":"%BASE%/existing"}})")));

  auto create = logs.with_message("could not create redirect target");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].level, log::Level::Warn);
  EXPECT_EQ(create[0].target, "tandrel_lib::modules::folder_redirect");
  EXPECT_EQ(log::field(create[0], "folder"), "Desktop");
  // The logged path is the expanded one, with %BASE% replaced by the temp folder.
  EXPECT_EQ(log::field(create[0], "path"), (dir / "a-file").string());
  EXPECT_FALSE(log::field(create[0], "error").empty());
  auto redirect = logs.with_message("known-folder redirect failed");
  ASSERT_EQ(redirect.size(), 1u);
  EXPECT_EQ(log::field(redirect[0], "folder"), "Documents");
  EXPECT_EQ(log::field(redirect[0], "error"),
            std::string("module 'folder_redirect' ") + kUnsupported);
}

// revert first decodes the stored JSON into the module's snapshot type; decoding errors come back
// as "serialization error: " plus the decoder's text.
TEST_F(UnsupportedModulesTest, RevertReadsTheStoredState) {
  struct Case {
    const char* module;
    const char* state;
    std::string result;
  };
  const std::string ser = "serialization error: ";
  // folder_redirect takes an object (the unknown "extra" key is ignored) or a two-element array.
  // notifications entries take an object or a [key, display_name, enabled] array.
  // download_location treats null and "" as nothing to restore. The last three modules accept any
  // state, even 5.
  const Case cases[] = {
      {"folder_redirect", R"({"desktop":"/x","documents":null,"extra":1})", "ok"},
      {"folder_redirect", R"(["/a",null])", "ok"},
      {"folder_redirect", "5", ser + "invalid type: integer `5`, expected struct FolderSnapshot"},
      {"folder_redirect", "[]",
       ser + "invalid length 0, expected struct FolderSnapshot with 2 elements"},
      {"folder_redirect", "[null,null,null]",
       ser + "invalid length 3, expected fewer elements in array"},
      {"folder_redirect", R"({"desktop":1})", ser + "invalid type: integer `1`, expected a string"},
      {"download_location", "null", "ok"},
      {"download_location", R"("")", "ok"},
      {"download_location", R"("/x")", std::string("module 'download_location' ") + kUnsupported},
      {"download_location", "[]", ser + "invalid type: sequence, expected a string"},
      {"explorer_favs", "[]", std::string("module 'explorer_favs' ") + kUnsupported},
      {"explorer_favs", "{}", ser + "invalid type: map, expected a sequence"},
      {"notifications", "[]", "ok"},
      {"notifications", R"([{"key":"k","display_name":"d","enabled":true},["k","d",false]])", "ok"},
      {"notifications", R"({"key":"k"})", ser + "invalid type: map, expected a sequence"},
      {"notifications", "[5]", ser + "invalid type: integer `5`, expected struct AppNotif"},
      {"notifications", "[{}]", ser + "missing field `key`"},
      {"notifications", R"([{"key":"k","enabled":true}])", ser + "missing field `display_name`"},
      {"notifications", R"([{"key":"k","display_name":"d","enabled":"yes"}])",
       ser + "invalid type: string \"yes\", expected a boolean"},
      {"notifications", R"([["k"]])",
       ser + "invalid length 1, expected struct AppNotif with 3 elements"},
      {"notifications", R"([["k","d",true,1]])",
       ser + "invalid length 4, expected fewer elements in array"},
      {"taskbar", "5", "ok"},
      {"start_menu_pins", "5", "ok"},
      {"virtual_desktop", "5", "ok"},
  };
  for (const auto& c : cases) {
    auto data = json::parse_value(c.state);
    // The state must be valid JSON so that every failure below comes from revert.
    ASSERT_TRUE(data) << c.state;
    EXPECT_EQ(outcome(make(c.module)->revert(ModuleState{c.module, *data})), c.result)
        << c.module << " " << c.state;
  }
  // No case logs: revert failures reach the caller only through the returned status.
  EXPECT_TRUE(logs.records().empty());
}

// The six modules other than notifications leave the document equal to a fresh parse of the same
// config. notifications replaces suppress_apps with an empty list and keeps theme ahead of it.
TEST_F(UnsupportedModulesTest, CaptureWritesOnlyTheNotificationsSection) {
  const char* config = R"({"theme":{"appearance":"dark"},"notifications":{"suppress_apps":["a"]}})";
  for (const char* id : {"explorer_favs", "download_location", "folder_redirect", "taskbar",
                         "start_menu_pins", "virtual_desktop"}) {
    // A fresh document per module, so one module's change cannot hide behind another's.
    ProfileConfig doc = profile(config).config;
    ASSERT_TRUE(make(id)->capture_into(doc));
    EXPECT_EQ(doc, profile(config).config) << id;
  }
  ProfileConfig doc = profile(config).config;
  ASSERT_TRUE(make("notifications")->capture_into(doc));
  EXPECT_EQ(json::write_profile_config(doc),
            R"({"theme":{"appearance":"dark"},"notifications":{"suppress_apps":[]}})");
}

// Filters are trimmed (U+3000 included) and lower-cased with Unicode rules. Display names are
// compared whole: " MAIL " matches, "Mailbox" does not. Keys match on a part, as
// "com.example.mail" and "io.MAILER.z" show. Results keep the input order, and blank filters or an
// empty app list give nothing.
TEST(NotificationMatching, MatchesTrimmedLowerCasedNamesAndKeyParts) {
  const std::vector<AppNotif> apps = {
      {"com.example.mail", "Post", true}, {"org.other", " MAIL ", true}, {"x.y", "Mailbox", false},
      {"ΣΑΣ.app", "Σας", true},           {"io.MAILER.z", "Z", true},
  };
  EXPECT_EQ(keys_to_silence(apps, {" Mail\u3000"}),
            (std::vector<std::string>{"com.example.mail", "org.other", "io.MAILER.z"}));
  EXPECT_EQ(keys_to_silence(apps, {"σας"}), (std::vector<std::string>{"ΣΑΣ.app"}));
  EXPECT_TRUE(keys_to_silence(apps, {"  ", ""}).empty());
  EXPECT_TRUE(keys_to_silence({}, {"mail"}).empty());
}

TEST(NotificationPayload, StoresMembersInKeyOrder) {
  // Members are written sorted by key name rather than in construction order (key, display_name,
  // enabled).
  const auto value =
      switching::PayloadTraits<std::vector<AppNotif>>::to_value({{"k", "Mail", true}});
  EXPECT_EQ(json::dump_value(value), R"([{"display_name":"Mail","enabled":true,"key":"k"}])");
}

// A missing pins folder gives an empty list, not an error. Only names ending in lower-case ".lnk"
// count, including the directory "dir.lnk". The extension is dropped, and a bare ".lnk" yields
// nothing. Byte order puts "Z" before "a", and "a" before "a.b".
TEST(TaskbarPins, ListsLnkEntriesByteOrderedWithoutTheExtension) {
  test::TempDir dir;
  test::MapEnv env({{"APPDATA", (dir / "roaming").string()}});
  EXPECT_TRUE(current_taskbar_pins(env).empty());

  // Composed as text with backslash separators like the layout path above; folder / name then adds
  // each entry under it.
  const fs::path folder = (dir / "roaming").string() +
                          "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
  for (const char* name : {"b.lnk", "a.lnk", "c.LNK", "d.txt", ".lnk", "a.b.lnk", "Z.lnk"}) {
    test::write_file(folder / name, "");
  }
  fs::create_directories(folder / "dir.lnk");
  EXPECT_EQ(current_taskbar_pins(env), (std::vector<std::string>{"Z", "a", "a.b", "b", "dir"}));
}

}  // namespace
}  // namespace tandrel::modules
