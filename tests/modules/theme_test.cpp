/*
 * Tests the theme module with fake defaults and osascript on a PATH that holds only the fakes. A
 * snapshot reads the appearance through defaults and maps it to "dark" or "light". apply and
 * revert run one of two fixed AppleScripts through osascript -e. The tests also check how tool
 * failures, missing tools and time-outs become module errors. The last test swaps the process
 * runner for a recording runner whose every run times out, so no tool executes at all.
 */
#include <gtest/gtest.h>

#include "modules/module_factories.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "support/fake_tools.hpp"
#include "support/recording_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tandrel;
using tandrel::test::Calls;
using tandrel::test::FakeAnswer;
using tandrel::test::FakeTools;
using tandrel::test::ScopedEnv;
using tandrel::test::TempDir;

namespace {

// The two scripts differ only in the final boolean.
const std::string kScriptDark =
    "tell application \"System Events\" to tell appearance preferences to set dark mode to true";
const std::string kScriptLight =
    "tell application \"System Events\" to tell appearance preferences to set dark mode to false";

Profile with_theme(Appearance a) {
  Profile p;
  p.config.theme = ThemeConfig{a};
  return p;
}

class ThemeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // By default defaults fails with "does not exist", which the snapshot reads as light, as the
    // exit-code case below shows.
    fakes_.add("defaults", {.stderr_text = "does not exist\n", .exit_code = 1});
    fakes_.add("osascript");
    // A real runner, so the fakes on PATH are the programs actually run.
    services_.processes = std::make_shared<platform::PosixProcessRunner>();
    module_ = modules::make_theme(services_);
  }

  TempDir dir_;
  // Declared after dir_ because its folder lives inside it, and before path_, which needs its bin
  // folder.
  FakeTools fakes_{dir_ / "fakes"};
  // Only the fakes are found: no real tool can run.
  ScopedEnv path_{"PATH", fakes_.bin_dir().string()};
  platform::Services services_;
  modules::ModulePtr module_;
};

// Only output that trims to "dark", in any letter case, counts as dark. Empty output, "Darker", a
// non-zero exit or a signal all give light.
TEST_F(ThemeModule, ReadsTheAppearance) {
  struct Case {
    FakeAnswer answer;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{.stdout_text = "Dark\n"}, "dark"},
      {{.stdout_text = "  DARK \r\n"}, "dark"},
      {{.stdout_text = "dark"}, "dark"},
      {{.stdout_text = ""}, "light"},
      {{.stdout_text = "Light\n"}, "light"},
      {{.stdout_text = "Darker\n"}, "light"},
      {{.stdout_text = "Dark\n", .exit_code = 1}, "light"},
      {{.stdout_text = "Dark\n", .signal = 9}, "light"},
  };
  for (const auto& c : cases) {
    fakes_.answer("defaults", c.answer);
    const auto state = module_->snapshot_current();
    ASSERT_TRUE(state) << c.answer.stdout_text;
    EXPECT_EQ(state->module, "theme");
    EXPECT_EQ(state->data, json::Value(c.expected)) << c.answer.stdout_text;
  }
  EXPECT_EQ(fakes_.calls("defaults").front(),
            (std::vector<std::string>{"read", "-g", "AppleInterfaceStyle"}));
  EXPECT_TRUE(fakes_.calls("osascript").empty());
}

TEST_F(ThemeModule, AppliesEveryTimeWithTheFixedScript) {
  // The same appearance applied twice still runs the script twice, and a profile without a theme
  // runs nothing.
  ASSERT_TRUE(module_->apply(with_theme(Appearance::Dark)));
  ASSERT_TRUE(module_->apply(with_theme(Appearance::Dark)));
  ASSERT_TRUE(module_->apply(with_theme(Appearance::Light)));
  ASSERT_TRUE(module_->apply(Profile{}));
  EXPECT_EQ(fakes_.calls("osascript"),
            (Calls{{"-e", kScriptDark}, {"-e", kScriptDark}, {"-e", kScriptLight}}));
  EXPECT_EQ(kScriptDark.size(), 84u + 4u);
  EXPECT_TRUE(fakes_.calls("defaults").empty());  // the current appearance is not consulted
}

TEST_F(ThemeModule, RevertsTheSavedAppearance) {
  // A null saved state runs nothing; "Dark" with a capital letter is rejected, so saved values are
  // lowercase.
  ASSERT_TRUE(module_->revert(ModuleState{"theme", json::Value(nullptr)}));
  EXPECT_TRUE(fakes_.calls("osascript").empty());
  ASSERT_TRUE(module_->revert(ModuleState{"theme", json::Value("light")}));
  ASSERT_TRUE(module_->revert(ModuleState{"theme", json::Value("dark")}));
  EXPECT_EQ(fakes_.calls("osascript"), (Calls{{"-e", kScriptLight}, {"-e", kScriptDark}}));

  const auto bad = module_->revert(ModuleState{"theme", json::Value("Dark")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Serialization);
}

TEST_F(ThemeModule, ScriptFailureCarriesItsTrimmedErrorOutput) {
  // The trimmed stderr is appended to the message, so an empty stderr leaves it ending in ": ".
  fakes_.answer("osascript",
                {.stderr_text = "  execution error: Not authorised to send Apple events. (-1743)\n",
                 .exit_code = 1});
  auto result = module_->apply(with_theme(Appearance::Dark));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'theme' failed: System Events set-appearance failed: execution error: Not "
            "authorised to send Apple events. (-1743)");

  fakes_.answer("osascript", {.exit_code = 2});
  result = module_->apply(with_theme(Appearance::Light));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'theme' failed: System Events set-appearance failed: ");
}

// With both fakes deleted, the start failure's system message becomes the module error.
TEST_F(ThemeModule, MissingToolsAreErrors) {
  std::filesystem::remove(fakes_.bin_dir() / "defaults");
  std::filesystem::remove(fakes_.bin_dir() / "osascript");
  const auto snapshot = module_->snapshot_current();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(), "module 'theme' failed: No such file or directory");
  const auto applied = module_->apply(with_theme(Appearance::Dark));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "module 'theme' failed: No such file or directory");

  ProfileConfig config;
  config.theme = ThemeConfig{Appearance::Dark};
  // A failed capture leaves the existing theme section untouched.
  EXPECT_FALSE(module_->capture_into(config));
  EXPECT_EQ(config.theme, ThemeConfig{Appearance::Dark});  // left alone
}

// A successful capture overwrites whatever theme section was there.
TEST_F(ThemeModule, CaptureReplacesTheSection) {
  fakes_.answer("defaults", {.stdout_text = "Dark\n"});
  ProfileConfig config;
  config.theme = ThemeConfig{Appearance::Light};
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.theme, ThemeConfig{Appearance::Dark});
}

// A timed-out run counts as a failure even though it printed "Dark".
TEST(ThemeTimeLimit, HangingToolsFailTheModule) {
  // Runs nothing; every run ends at its time limit.
  auto runner = std::make_shared<test::RecordingRunner>([](const platform::ProcessRequest&) {
    platform::ProcessResult r;
    r.signal = 9;
    r.timed_out = true;
    r.stdout_text = "Dark\n";
    return Result<platform::ProcessResult>(r);
  });
  platform::Services services;
  services.processes = runner;
  const auto module = modules::make_theme(services);

  const auto snapshot = module->snapshot_current();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(), "module 'theme' failed: defaults read timed out");
  const auto applied = module->apply(with_theme(Appearance::Dark));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(),
            "module 'theme' failed: System Events set-appearance failed: timed out");
  // Every request the module sent carried a positive time limit.
  for (const auto& request : runner->requests) EXPECT_GT(request.timeout.count(), 0);
}

}  // namespace
