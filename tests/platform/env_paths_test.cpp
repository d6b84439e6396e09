#include "platform/env_paths.hpp"

#include <gtest/gtest.h>

#include "support/map_env.hpp"
#include "support/scoped_env.hpp"

namespace tandrel::platform {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

test::MapEnv sample_env() {
  return test::MapEnv({{"HOME", "/Users/a"},
                       {"A", "x%y"},
                       {"B", " b "},
                       {"EMPTY", ""},
                       {"NESTED", "%HOME%"},
                       {"BAD", "\xff\xfe"}});
}

TEST(ExpandEnvVars, Table) {
  const test::MapEnv env = sample_env();
  const std::vector<Case> cases = {
      {"%HOME%/Pictures", "/Users/a/Pictures"},
      {"100%", "100%"},              // one sign: unchanged
      {"%HOME%/50%", "%HOME%/50%"},  // three signs: nothing expanded
      {"%%", "%"},                   // a lone pair
      {"a%%b", "a%b"},               //
      {"%A%%B%", "x%y b "},          // values kept as they are, not re-split
      {"%UNSET%/x", "%UNSET%/x"},    // unset stays as written
      {"%home%", "%home%"},          // names are case-sensitive
      {"", ""},                      //
      {"%EMPTY%z", "z"},             // set but empty
      {"%NESTED%", "%HOME%"},        // values are not expanded again
      {"%BAD%", "%BAD%"},            // not valid UTF-8: written back
      {"%A=B%", "%A=B%"},            // not a usable name
      {"%HOME%%%%HOME%", "/Users/a%/Users/a"},
      {"ünï %HOME% ✓", "ünï /Users/a ✓"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_env_vars(c.text, env), c.expected) << "text: " << c.text;
  }
}

TEST(NormalizePath, Table) {
  const test::MapEnv env = sample_env();
  const std::vector<Case> cases = {
      {"C:/Users/Me/", "c:\\users\\me"},
      {"/", ""},
      {"\\\\//", ""},
      {"%USERPROFILE%\\Desktop", "%userprofile%\\desktop"},
      {"%HOME%/Pictures", "\\users\\a\\pictures"},
      {"ÄÖ/Ü", "äö\\ü"},
      {"İ", "i\xCC\x87"},  // full mapping: i plus combining dot above
      {"ΟΔΟΣ", "οδος"},    // final sigma
      {"ẞ", "ß"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path(c.text, env), c.expected) << "text: " << c.text;
  }
}

TEST(ProcessEnv, ReadsOnlyUsableNamesAndUtf8Values) {
  test::ScopedEnv good("TANDREL_TEST_GOOD", "välue");
  test::ScopedEnv bad("TANDREL_TEST_BAD", std::string("\xc3\x28"));
  test::ScopedEnv gone("TANDREL_TEST_GONE", std::nullopt);
  const ProcessEnv env;
  EXPECT_EQ(env.get("TANDREL_TEST_GOOD"), "välue");
  EXPECT_EQ(env.get("TANDREL_TEST_BAD"), std::nullopt);
  EXPECT_EQ(env.get("TANDREL_TEST_GONE"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);
  EXPECT_EQ(env.get(std::string_view("TANDREL_TEST_GOOD\0x", 19)), std::nullopt);
  EXPECT_EQ(expand_env_vars("%TANDREL_TEST_BAD%|%TANDREL_TEST_GOOD%", env),
            "%TANDREL_TEST_BAD%|välue");
}

}  // namespace
}  // namespace tandrel::platform
