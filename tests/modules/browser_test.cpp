/*
 * Checks four things: how browser profiles are read from Chromium Local State JSON and Firefox
 * profiles.ini, which arguments select a profile at launch, which browsers count as installed
 * under a sysroot and a home folder, and how the Browser module applies a selection. The fixture
 * points HOME at its own folder inside a temporary directory, places fake browser executables at
 * the paths detection looks at, and applies profiles through a fresh Browser module each time. The
 * module does not wait for launches, so tests poll the fake tools' call records. Failures to find
 * or start a browser are logged as warnings, while apply still succeeds.
 */
#include "modules/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "support/fake_tools.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::modules {
namespace {

using namespace std::chrono_literals;
using test::Calls;
using Profiles = std::vector<BrowserProfile>;

// Fixtures come from TANDREL_TEST_FIXTURES when it is set; otherwise the path is relative to the
// working directory.
std::filesystem::path fixture(const std::string& name) {
  const char* root = std::getenv("TANDREL_TEST_FIXTURES");
  return std::filesystem::path(root ? root : "tests/fixtures") / "browser" / name;
}

// Profiles sort by directory name bytewise, so "Profile 10" comes before "Profile 2".
TEST(ChromiumProfiles, ReadFromLocalStateInDirectoryByteOrder) {
  EXPECT_EQ(
      parse_chromium_profiles(test::read_file(fixture("chrome-local-state.json"))),
      (Profiles{{"Default", "Default"}, {"Profile 10", "Side project"}, {"Profile 2", "Work"}}));
}

// A null or missing name falls back to the directory id. Extra fields and trailing whitespace are
// allowed, and a repeated directory key keeps its last value. Any of these gives no profiles at
// all: a repeated profile, info_cache or name key, a name of another type, a non-object entry,
// trailing text, or a truncated document.
TEST(ChromiumProfiles, AnythingButTheExpectedShapeGivesNoProfiles) {
  struct Case {
    const char* text;
    Profiles profiles;
  };
  const Case cases[] = {
      {R"({"profile":{"info_cache":{"B":{"name":null},"A":{"name":"x","name_extra":1}}}} )",
       {{"A", "x"}, {"B", "B"}}},
      {R"([[{"P":["n"],"Q":[null],"R":{}}]])", {{"P", "n"}, {"Q", "Q"}, {"R", "R"}}},
      {R"({"profile":{"info_cache":{"D":{"name":"old"},"D":{"name":"new"}}}})", {{"D", "new"}}},
      {R"({"profile":{"info_cache":{}}})", {}},
      {R"({"other":1})", {}},
      {R"({"profile":{"last_used":"Default"}})", {}},
      {R"({"profile":{"info_cache":{"Default":{"name":5}}}})", {}},
      {R"({"profile":{"info_cache":{"Default":"x"}}})", {}},
      {R"({"profile":null})", {}},
      {R"({"profile":{"info_cache":{"A":{}}},"profile":{}})", {}},
      {R"({"profile":{"info_cache":{"A":{}},"info_cache":{}}})", {}},
      {R"({"profile":{"info_cache":{"A":{"name":"a","name":"b"}}}})", {}},
      {R"({"profile":{"info_cache":{"A":{}}}} x)", {}},
      {R"({"profile":{"info_cache":{"A":{}}})", {}},
      {"", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chromium_profiles(c.text), c.profiles) << c.text;
}

// 200000 open brackets and 100000 nested objects come back empty instead of exhausting the stack,
// while an 8 MiB string value inside an otherwise valid document still parses.
TEST(ChromiumProfiles, HostileDocumentsAreRefusedWithoutCrashing) {
  // Nesting far beyond any stack, inside a skipped key and as the document.
  const std::string deep(200000, '[');
  EXPECT_TRUE(parse_chromium_profiles(deep).empty());
  EXPECT_TRUE(parse_chromium_profiles(R"({"x":)" + deep).empty());
  std::string nested_objects;
  for (int i = 0; i < 100000; ++i) nested_objects += R"({"a":)";
  EXPECT_TRUE(parse_chromium_profiles(nested_objects).empty());
  // A large but well-formed document is read.
  std::string big = R"({"profile":{"info_cache":{"A":{"name":"a"}}},"junk":")";
  big += std::string(8 << 20, 'x') + "\"}";
  EXPECT_EQ(parse_chromium_profiles(big), (Profiles{{"A", "a"}}));
}

// Only sections named exactly [ProfileN] count. Blanks are trimmed from lines and from Name
// values, including the ideographic space U+3000. CRLF files read the same, duplicate names are
// kept, and each id equals its name.
TEST(FirefoxProfiles, NamedProfileSectionsInFileOrder) {
  EXPECT_EQ(parse_firefox_profiles(test::read_file(fixture("firefox-profiles.ini"))),
            (Profiles{{"work", "work"}, {"default", "default"}}));
  EXPECT_EQ(parse_firefox_profiles(test::read_file(fixture("firefox-crlf.ini"))),
            (Profiles{{"b", "b"}, {"last", "last"}}));
  EXPECT_EQ(parse_firefox_profiles("[Profile0]\nName=same\n[Profile1]\nName=same\n"),
            (Profiles{{"same", "same"}, {"same", "same"}}));
  EXPECT_EQ(parse_firefox_profiles("  [Profile0]  \n\tName= Work \u3000\n[profile1]\nName=x\n"
                                   "[Profil]\nName=y\n"),
            (Profiles{{"Work", "Work"}}));
  EXPECT_TRUE(parse_firefox_profiles("").empty());
}

// Firefox takes -P and the name as two arguments, so a leading dash is refused there. The Chromium
// family joins the profile into one --profile-directory argument, so "-x" is accepted.
TEST(LaunchArguments, ProfileFormPerBrowser) {
  EXPECT_EQ(*browser_launch_arguments("firefox", "work"), (std::vector<std::string>{"-P", "work"}));
  EXPECT_EQ(*browser_launch_arguments("edge", "Profile 1"),
            (std::vector<std::string>{"--profile-directory=Profile 1"}));
  // The Chromium form is one argument whatever the profile holds.
  EXPECT_EQ(*browser_launch_arguments("chrome", "-x"),
            (std::vector<std::string>{"--profile-directory=-x"}));
  const auto refused = browser_launch_arguments("firefox", "-safe-mode");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refused profile \"-safe-mode\": a profile beginning with \"-\" would be read as an "
            "option");
}

// Browsers installed under a sysroot and a home folder of their own.
class BrowserTest : public ::testing::Test {
 protected:
  // HOME in the injected environment points at the fixture's home folder, and system paths resolve
  // under its root.
  BrowserTest() : fakes_(dir_ / "fakes") {
    env_->set("HOME", home().string());
    services_.env = env_;
    services_.paths = platform::SystemPaths(root().string());
    services_.processes = std::make_shared<platform::PosixProcessRunner>();
  }
  std::filesystem::path root() const { return dir_ / "root"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path system_app(const std::string& bundle, const std::string& exe) const {
    return root() / "Applications" / bundle / "Contents/MacOS" / exe;
  }
  std::filesystem::path user_app(const std::string& bundle, const std::string& exe) const {
    return home() / "Applications" / bundle / "Contents/MacOS" / exe;
  }
  std::filesystem::path support(const std::string& rel) const {
    return home() / "Library/Application Support" / rel;
  }
  // The fake browser's runs, waited for: the module does not wait for them.
  Calls launches(const std::string& name, std::size_t expected) {
    for (int i = 0; i < 3000 && fakes_.calls(name).size() < expected; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return fakes_.calls(name);
  }
  // Each call builds a fresh Browser module over the shared services.
  Status apply(std::string browser, std::string profile) {
    Profile p;
    p.config.browser = BrowserSelection{std::move(browser), std::move(profile)};
    return Browser(services_).apply(p);
  }

  test::TempDir dir_;
  test::FakeTools fakes_;
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  platform::Services services_;
};

// A browser needs an executable entry under Applications, in either the system root or the home
// folder; when both exist, the system copy is chosen. A Local State without an executable, as for
// Edge here, is not enough. Unparseable profile data leaves a detected browser with no profiles,
// and the JSON lists each browser with its display name.
TEST_F(BrowserTest, DetectsInstalledBrowsersAndTheirProfiles) {
  EXPECT_TRUE(detect_installed(*env_, services_.paths).empty());
  EXPECT_EQ(write_detected_browsers(detect_browsers(*env_, services_.paths)), "[]");

  test::write_file(system_app("Google Chrome.app", "Google Chrome"), "");
  test::write_file(user_app("Google Chrome.app", "Google Chrome"), "");
  test::write_file(support("Google/Chrome/Local State"),
                   test::read_file(fixture("chrome-local-state.json")));
  test::write_file(user_app("Brave Browser.app", "Brave Browser"), "");
  test::write_file(support("BraveSoftware/Brave-Browser/Local State"), "{not json");
  std::filesystem::create_directories(system_app("Firefox.app", "firefox"));  // any file type
  test::write_file(support("Firefox/profiles.ini"),
                   test::read_file(fixture("firefox-profiles.ini")));
  test::write_file(support("Microsoft Edge/Local State"), "{}");  // no Edge executable

  const auto found = detect_installed(*env_, services_.paths);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "chrome");
  EXPECT_EQ(found[0].executable, system_app("Google Chrome.app", "Google Chrome").string());
  EXPECT_EQ(found[0].kind, BrowserKind::Chromium);
  EXPECT_EQ(found[1].id, "brave");
  EXPECT_EQ(found[1].executable, user_app("Brave Browser.app", "Brave Browser").string());
  EXPECT_TRUE(found[1].profiles.empty());
  EXPECT_EQ(found[2].id, "firefox");
  EXPECT_EQ(found[2].kind, BrowserKind::Firefox);

  EXPECT_EQ(
      write_detected_browsers(detect_browsers(*env_, services_.paths)),
      R"([{"id":"chrome","name":"Google Chrome","profiles":[{"id":"Default","name":"Default"},)"
      R"({"id":"Profile 10","name":"Side project"},{"id":"Profile 2","name":"Work"}]},)"
      R"({"id":"brave","name":"Brave","profiles":[]},)"
      R"({"id":"firefox","name":"Mozilla Firefox","profiles":[{"id":"work","name":"work"},)"
      R"({"id":"default","name":"default"}]}])");
}

// Both browsers are still detected. The invalid byte and the 17 MiB file each reject the whole
// profile index, even though the info_cache would otherwise parse.
TEST_F(BrowserTest, UnreadableOrOversizedProfileIndexesGiveNoProfiles) {
  test::write_file(system_app("Google Chrome.app", "Google Chrome"), "");
  test::write_file(system_app("Microsoft Edge.app", "Microsoft Edge"), "");
  const std::string tail = R"(,"profile":{"info_cache":{"A":{}}}})";
  // Invalid UTF-8 inside a skipped string, and a file beyond the size cap.
  test::write_file(support("Google/Chrome/Local State"), "{\"x\":\"\xff\"" + tail);
  test::write_file(support("Microsoft Edge/Local State"),
                   "{\"x\":\"" + std::string(17 << 20, 'x') + "\"" + tail);
  const auto found = detect_installed(*env_, services_.paths);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].profiles.empty());
  EXPECT_TRUE(found[1].profiles.empty());
}

// Each successful launch logs the browser and profile given, and no failure is logged.
TEST_F(BrowserTest, LaunchesTheSelectedBrowserWithItsProfile) {
  fakes_.add_at("firefox", system_app("Firefox.app", "firefox"));
  fakes_.add_at("edge", user_app("Microsoft Edge.app", "Microsoft Edge"));
  log::CaptureSink logs;

  ASSERT_TRUE(apply("firefox", "work"));
  EXPECT_EQ(launches("firefox", 1), (Calls{{"-P", "work"}}));
  ASSERT_TRUE(apply("edge", "Profile 1"));
  EXPECT_EQ(launches("edge", 1), (Calls{{"--profile-directory=Profile 1"}}));

  const auto launched = logs.with_message("browser launched");
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(log::field(launched[0], "browser"), "firefox");
  EXPECT_EQ(log::field(launched[0], "profile"), "work");
  EXPECT_EQ(log::field(launched[1], "profile"), "Profile 1");
  EXPECT_TRUE(logs.with_message("browser launch failed").empty());
}

// A blank browser or profile skips without any log line. Browser ids are case-sensitive, so
// "Chrome" is not detected and is skipped with a warning naming it, as is the uninstalled brave. A
// refused profile and a Chrome file that is not executable both warn that the launch failed.
// apply() succeeds in every case.
TEST_F(BrowserTest, SkipsWithAWarningOrSilentlyAndNeverFails) {
  fakes_.add_at("firefox", system_app("Firefox.app", "firefox"));
  test::write_file(system_app("Google Chrome.app", "Google Chrome"), "not executable");
  struct Case {
    const char* browser;
    const char* profile;
    const char* warning;  // "" = no log line at all
    const char* error;
  };
  const Case cases[] = {
      {"chrome", "  ", "", ""},
      {" ", "Default", "", ""},
      {"Chrome", "Default", "configured browser not detected; skipping browser switch", ""},
      {"brave", "Default", "configured browser not detected; skipping browser switch", ""},
      {"firefox", "-safe-mode", "browser launch failed",
       "refused profile \"-safe-mode\": a profile beginning with \"-\" would be read as an "
       "option"},
      {"chrome", "Default", "browser launch failed", ""},
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    ASSERT_TRUE(apply(c.browser, c.profile)) << c.browser;
    const auto records = logs.records();
    if (!*c.warning) {
      EXPECT_TRUE(records.empty()) << c.browser << "/" << c.profile;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.browser;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, c.warning);
    if (*c.error) {
      EXPECT_EQ(log::field(records[0], "error"), c.error);
    }
    if (std::string_view(c.warning) == "browser launch failed") {
      EXPECT_FALSE(log::field(records[0], "error").empty());
    } else {
      EXPECT_EQ(log::field(records[0], "browser"), c.browser);
    }
  }
  // Launches are not awaited, so a short wait lets any stray run of the fake firefox show up
  // before checking that none happened.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fakes_.calls("firefox").empty());
  // The module leaves no snapshot data.
  EXPECT_EQ(Browser(services_).snapshot_current()->data, json::Value(nullptr));
}

}  // namespace
}  // namespace tandrel::modules
