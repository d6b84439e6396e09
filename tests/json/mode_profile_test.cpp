// Modes, profiles and the module-state payloads of the Finder sidebar and
// the theme.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tandrel::json {
namespace {

// One table row: the input JSON and either the value written back by the writer or the reader's
// error message, so successes and failures share one comparison.
struct Case {
  std::string in;
  std::string out;  // what was read, written back; or the error message
};

// A parse failure is reported here and a default Value is returned, so the reader under test still
// runs and its message shows as well.
Value parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Successes are rewritten with write_mode, so both accepted forms, "work" and {"work":null}, must
// come out as the plain string "work".
std::string mode_from(std::string_view text) {
  auto m = mode_from_value(parsed(text));
  return m ? write_mode(*m) : m.error().message;
}

TEST(ModeReader, FromValue) {
  // Mode names are case-sensitive and not trimmed. The map form needs exactly one key, and its
  // value must be null.
  const Case cases[] = {
      {R"("work")", R"("work")"},
      {R"("personal")", R"("personal")"},
      {R"({"work":null})", R"("work")"},
      {R"("Work")", "unknown variant `Work`, expected `personal` or `work`"},
      {R"(" work")", "unknown variant ` work`, expected `personal` or `work`"},
      {R"({"work":{}})", "invalid type: map, expected unit"},
      {R"({"work":5})", "invalid type: integer `5`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"work":null,"personal":null})", "invalid value: map, expected map with a single key"},
      {R"({"Work":null})", "unknown variant `Work`, expected `personal` or `work`"},
      {"null", "invalid type: null, expected string or map"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_from(c.in), c.out) << c.in;
}

TEST(ModeReader, FromText) {
  // The text reader adds line and column; for "Work", column 6 is its closing quote. Unlike the
  // value reader, it reports {} and the two-key map as "expected value", the latter at column 12,
  // the end of the first entry's null.
  const Case cases[] = {
      {R"("work")", R"("work")"},
      {R"( {"personal" : null} )", R"("personal")"},
      {R"("Work")", "unknown variant `Work`, expected `personal` or `work` at line 1 column 6"},
      {R"(" work")", "unknown variant ` work`, expected `personal` or `work` at line 1 column 7"},
      {R"({})", "expected value at line 1 column 2"},
      {R"([])", "expected value at line 1 column 1"},
      {R"({"work":null,"personal":null})", "expected value at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto m = read_mode(c.in);
    EXPECT_EQ(m ? write_mode(*m) : m.error().message, c.out) << c.in;
  }
}

TEST(ModeWriter, OptionalModeIsNullWhenAbsent) {
  // An absent optional mode is written as null.
  EXPECT_EQ(write_optional_mode(std::nullopt), "null");
  EXPECT_EQ(write_optional_mode(Mode::Personal), R"("personal")");
}

std::string profile_from(std::string_view text) {
  auto p = profile_from_value(parsed(text));
  return p ? write_profile(*p) : p.error().message;
}

TEST(ProfileReader, FromValue) {
  // A profile reads as an object in any key order with unknown keys ignored, or as a three-element
  // array of mode, name and config. Missing fields are reported in the order mode, name, config,
  // and an empty config array reads as an empty config.
  const Case cases[] = {
      {R"({"mode":"work","name":"Work","config":{}})",
       R"({"mode":"work","name":"Work","config":{}})"},
      {R"({"config":[],"x":{"y":[1]},"name":"","mode":{"personal":null}})",
       R"({"mode":"personal","name":"","config":{}})"},
      {R"(["personal","Personal",{}])", R"({"mode":"personal","name":"Personal","config":{}})"},
      {R"({"mode":"work","name":"W","config":{"theme":{"appearance":"dark"}}})",
       R"({"mode":"work","name":"W","config":{"theme":{"appearance":"dark"}}})"},
      {"{}", "missing field `mode`"},
      {R"({"mode":"work"})", "missing field `name`"},
      {R"({"mode":"work","name":"Work"})", "missing field `config`"},
      {R"(["personal","Personal"])", "invalid length 2, expected struct Profile with 3 elements"},
      {R"(["personal","Personal",{},1])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Profile"},
      {R"({"mode":"work","name":5,"config":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"mode":"work","name":"W","config":null})",
       "invalid type: null, expected struct ProfileConfig"},
      {R"({"mode":"Work","name":"W","config":{}})",
       "unknown variant `Work`, expected `personal` or `work`"},
      {R"({"mode":"work","name":"W","config":{"browser":{"browser":"b"}}})",
       "missing field `profile`"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_from(c.in), c.out) << c.in;
}

TEST(ProfileWriter, KeysInOrderAndListInGivenOrder) {
  // app_launch_delay_ms = 0 counts as set rather than absent, so it is written. The work profile's
  // name checks quote escaping.
  Profile personal{Mode::Personal, "Personal", {}};
  personal.config.app_launch_delay_ms = 0;
  Profile work{Mode::Work, "W\"ork", {}};
  EXPECT_EQ(write_profiles({}), "[]");
  EXPECT_EQ(write_profiles({personal, work}),
            R"([{"mode":"personal","name":"Personal","config":{"app_launch_delay_ms":0}},)"
            R"({"mode":"work","name":"W\"ork","config":{}}])");
  // Reading back what the writer produced must give an equal profile.
  auto back = profile_from_value(parsed(write_profile(personal)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, personal);
}

TEST(FinderSidebarState, RoundTripsThroughAValue) {
  // A non-ASCII name is written as raw UTF-8, and an empty path is kept.
  const std::vector<NamedPath> paths{{"Work", "/Users/a/Work"}, {"é", ""}};
  const Value v = named_paths_to_value(paths);
  EXPECT_EQ(dump_value(v), R"([{"name":"Work","path":"/Users/a/Work"},{"name":"é","path":""}])");
  auto back = named_paths_from_value(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, paths);
}

TEST(FinderSidebarState, Refusals) {
  // Each refusal names what failed: not a list, a missing path, a one-element array, or a number.
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {R"([{"name":"a"}])", "missing field `path`"},
      {R"([["a"]])", "invalid length 1, expected struct NamedPath with 2 elements"},
      {R"([1])", "invalid type: integer `1`, expected struct NamedPath"},
  };
  for (const auto& c : cases) {
    auto r = named_paths_from_value(parsed(c.in));
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().message, c.out) << c.in;
  }
}

TEST(ThemeState, OptionalAppearance) {
  // No appearance is written as null, which the table below reads back as "none".
  EXPECT_EQ(dump_value(appearance_to_value(std::nullopt)), "null");
  EXPECT_EQ(dump_value(appearance_to_value(Appearance::Dark)), R"("dark")");
  // Appearance accepts null, lower-case strings and the single-key map form, and refuses "Dark".
  const Case cases[] = {
      {"null", "none"},
      {R"("light")", "light"},
      {R"("dark")", "dark"},
      {R"({"dark":null})", "dark"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"("Dark")", "unknown variant `Dark`, expected `light` or `dark`"},
  };
  for (const auto& c : cases) {
    auto r = optional_appearance_from_value(parsed(c.in));
    const std::string got =
        !r ? r.error().message : (*r ? std::string(appearance_text(**r)) : std::string("none"));
    EXPECT_EQ(got, c.out) << c.in;
  }
}

}  // namespace
}  // namespace tandrel::json
