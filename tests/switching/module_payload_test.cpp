/*
 * Tests make_module_state and payload<T>, which turn a typed payload into a named JSON module
 * state and read it back. It also checks the Serialization errors that payload<T> gives when the
 * stored JSON has the wrong shape, with messages worded in terms of the type being read.
 */
#include "switching/module_payload.hpp"

#include <gtest/gtest.h>

namespace tandrel::switching {
namespace {

TEST(ModulePayload, RoundTripsThePayloadTypes) {
  // An empty optional is stored as JSON null and reads back as nullopt.
  auto none = make_module_state("wallpaper", std::optional<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->module, "wallpaper");
  EXPECT_TRUE(none->data.is_null());
  EXPECT_EQ(payload<std::optional<std::string>>(*none).value(), std::nullopt);

  auto pins = make_module_state("taskbar", std::vector<std::string>{"b", "a"});
  ASSERT_TRUE(pins);
  // A list keeps the order it was given, not a sorted order.
  EXPECT_EQ(json::dump_value(pins->data), R"(["b","a"])");
  EXPECT_EQ(payload<std::vector<std::string>>(*pins).value(), (std::vector<std::string>{"b", "a"}));

  auto theme = make_module_state("theme", std::optional<Appearance>{Appearance::Dark});
  ASSERT_TRUE(theme);
  // Appearance is stored as its lowercase name.
  EXPECT_EQ(json::dump_value(theme->data), R"("dark")");
  EXPECT_EQ(payload<std::optional<Appearance>>(*theme).value(), Appearance::Dark);

  // A record's members are stored in ascending byte order of their keys.
  auto favs = make_module_state("finder_sidebar", std::vector<NamedPath>{{"Docs", "/d"}});
  ASSERT_TRUE(favs);
  EXPECT_EQ(json::dump_value(favs->data), R"([{"name":"Docs","path":"/d"}])");
}

TEST(ModulePayload, AWrongShapeIsASerializationErrorInTheReadersWords) {
  struct Case {
    const char* data;
    Result<void> (*read)(const ModuleState&);
    const char* message;
  };
  // Each reader reduces its Result<T> to Result<void>, so that all four captureless lambdas fit
  // the one function pointer type in Case.
  auto as_text = [](const ModuleState& s) -> Result<void> {
    auto r = payload<std::string>(s);
    if (!r) return fail(r.error());
    return {};
  };
  auto as_optional_text = [](const ModuleState& s) -> Result<void> {
    auto r = payload<std::optional<std::string>>(s);
    if (!r) return fail(r.error());
    return {};
  };
  auto as_texts = [](const ModuleState& s) -> Result<void> {
    auto r = payload<std::vector<std::string>>(s);
    if (!r) return fail(r.error());
    return {};
  };
  auto as_appearance = [](const ModuleState& s) -> Result<void> {
    auto r = payload<std::optional<Appearance>>(s);
    if (!r) return fail(r.error());
    return {};
  };
  // "5" read as optional text still expects a string, since only null maps to an empty optional.
  // "2.0" is reported as floating point, not as an integer, and "Dark" is rejected because variant
  // names are matched exactly.
  const Case cases[] = {
      {"5", as_optional_text, "serialization error: invalid type: integer `5`, expected a string"},
      {"null", as_text, "serialization error: invalid type: null, expected a string"},
      {"-3", as_text, "serialization error: invalid type: integer `-3`, expected a string"},
      {"1.5", as_text,
       "serialization error: invalid type: floating point `1.5`, expected a string"},
      {"2.0", as_text,
       "serialization error: invalid type: floating point `2.0`, expected a string"},
      {"true", as_text, "serialization error: invalid type: boolean `true`, expected a string"},
      {"{}", as_text, "serialization error: invalid type: map, expected a string"},
      {"\"x\"", as_texts, "serialization error: invalid type: string \"x\", expected a sequence"},
      {"[\"a\",[]]", as_texts, "serialization error: invalid type: sequence, expected a string"},
      {"\"Dark\"", as_appearance,
       "serialization error: unknown variant `Dark`, expected `light` or `dark`"},
  };
  for (const auto& c : cases) {
    // The JSON must parse, so every failure below comes from payload<T> and not from the parser.
    auto data = json::parse_value(c.data);
    ASSERT_TRUE(data) << c.data;
    auto result = c.read(ModuleState{"m", *data});
    ASSERT_FALSE(result) << c.data;
    EXPECT_EQ(result.error().kind(), ErrorKind::Serialization) << c.data;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tandrel::switching
