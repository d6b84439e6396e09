// The settings document: both readers, the writer and their round trip.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tandrel::json {
namespace {

// expected holds the writer's output after reading, or the reader's message.
struct TextCase {
  std::string text;
  std::string expected;  // written form after reading, or the error message
};

// Failures get an "error: " prefix, so a failed read can never equal an expected written document.
std::string read_and_write(std::string_view text) {
  auto r = read_profile_config(text);
  return r ? write_profile_config(*r) : "error: " + r.error().message;
}

// The text goes through the generic parser first. A parse failure gets its own prefix, so it can
// be told apart from a refusal by profile_config_from_value.
std::string value_read_and_write(std::string_view text) {
  auto v = parse_value(text);
  if (!v) return "parse error: " + v.error().message;
  auto r = profile_config_from_value(*v);
  return r ? write_profile_config(*r) : "error: " + r.error().message;
}

TEST(ProfileConfigText, RoundTripExample) {
  // The input mixes accepted forms with noise: a null proxy, an empty web_filter, the
  // {"color":null} wallpaper source, a plain-string auto_close item, an item with an extra key, a
  // shortcut given as an array, and the unknown keys "Theme" and a twice-given "comment".
  const std::string in =
      R"({"network":{"proxy":null,"vpn_connect":""},"web_filter":{},"taskbar_pins":[],)"
      R"("app_launch_delay_ms":0,"wallpaper":{"value":"#112233","source":{"color":null}},)"
      R"("auto_close":["Slack",{"match":"Mail","action":{"close":null},"x":1}],)"
      R"("desktop_shortcuts":[["a","u",null]],"Theme":1,"comment":{"k":[1,{"z":null}]},"comment":2})";
  // The writer emits sections in its own fixed order and drops null options such as proxy and
  // icon. It fills web_filter with an empty block_domains, and the bare "Slack" gets the action
  // minimise.
  const std::string out =
      R"({"wallpaper":{"source":"color","value":"#112233"},"taskbar_pins":[],)"
      R"("auto_close":[{"match":"Slack","action":"minimise"},{"match":"Mail","action":"close"}],)"
      R"("app_launch_delay_ms":0,"network":{"vpn_connect":""},"web_filter":{"block_domains":[]},)"
      R"("desktop_shortcuts":[{"name":"a","url":"u"}]})";
  EXPECT_EQ(read_and_write(in), out);
  EXPECT_EQ(value_read_and_write(in), out);
  // Reading the written form again must reproduce it exactly.
  EXPECT_EQ(read_and_write(out), out);
}

TEST(ProfileConfigText, AcceptedShapes) {
  // [] is the positional form with no elements. Every known section set to null counts as absent.
  // Unknown keys are ignored, even when repeated or differing from a known key only in case. The
  // largest u64 is kept exactly. Positional fields follow the order wallpaper, theme,
  // taskbar_pins, so [null,{...},[["n","p"]]] sets the theme and the pins. Nested sections take
  // array forms too, such as browser as [browser, profile], and folder_redirect with documents in
  // second place.
  const TextCase cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {" \t\r\n{}\n ", "{}"},
      {R"({"wallpaper":null,"theme":null,"taskbar_pins":null,"explorer_favourites":null,)"
       R"("browser":null,"auto_launch":null,"auto_close":null,"app_launch_delay_ms":null,)"
       R"("notifications":null,"network":null,"folder_redirect":null,"web_filter":null,)"
       R"("desktop_shortcuts":null,"desktop_shortcuts_folder":null})",
       "{}"},
      {R"({"comment":1,"comment":2,"THEME":{"appearance":"dark"}})", "{}"},
      {R"({"app_launch_delay_ms":18446744073709551615})",
       R"({"app_launch_delay_ms":18446744073709551615})"},
      {R"([null,{"appearance":"dark"},[["n","p"]]])",
       R"({"theme":{"appearance":"dark"},"taskbar_pins":[{"name":"n","path":"p"}]})"},
      {R"({"theme":{"appearance":{"dark":null}}})", R"({"theme":{"appearance":"dark"}})"},
      {R"({"theme":["light"]})", R"({"theme":{"appearance":"light"}})"},
      {R"({"browser":["chrome","Default"]})",
       R"({"browser":{"browser":"chrome","profile":"Default"}})"},
      {R"({"browser":{"profile":"p","x":[],"browser":"b"}})",
       R"({"browser":{"browser":"b","profile":"p"}})"},
      {R"({"network":["vpn"],"folder_redirect":[null,"/d"]})",
       R"({"network":{"vpn_connect":"vpn"},"folder_redirect":{"documents":"/d"}})"},
      {R"({"notifications":[],"web_filter":[]})",
       R"({"notifications":{"suppress_apps":[]},"web_filter":{"block_domains":[]}})"},
      {R"({"desktop_shortcuts":[{"name":"n","url":"u","icon":"i"},["a","b"]]})",
       R"({"desktop_shortcuts":[{"name":"n","url":"u","icon":"i"},{"name":"a","url":"b"}]})"},
      {R"({"auto_close":["",{"match":"m"},{"action":"close","match":"c"}]})",
       R"({"auto_close":[{"match":"","action":"minimise"},{"match":"m","action":"minimise"},)"
       R"({"match":"c","action":"close"}]})"},
      {R"({"auto_launch":["a","","a"],"desktop_shortcuts_folder":""})",
       R"({"auto_launch":["a","","a"],"desktop_shortcuts_folder":""})"},
      {R"({"explorer_favourites":[{"path":"/p","name":"n"}]})",
       R"({"explorer_favourites":[{"name":"n","path":"/p"}]})"},
  };
  // Each accepted shape must give the same output through both readers.
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write(c.text), c.expected) << c.text;
    EXPECT_EQ(value_read_and_write(c.text), c.expected) << c.text;
  }
  // Numbers of skipped values are checked for syntax only.
  EXPECT_EQ(read_and_write(R"({"comment":[1e400,-0,1.5e-999]})"), "{}");
}

// Messages of the text reader, with their positions.
TEST(ProfileConfigText, Refusals) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct ProfileConfig at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct ProfileConfig at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"theme":null,"theme":{"appearance":"dark"}})",
       "duplicate field `theme` at line 1 column 21"},
      {"{\n  \"theme\": {\"appearance\": \"dark\"},\n  \"theme\": null\n}",
       "duplicate field `theme` at line 3 column 9"},
      {R"({"wallpaper":{}})", "missing field `source` at line 1 column 15"},
      {R"({"wallpaper":"x"})",
       "invalid type: string \"x\", expected struct WallpaperConfig at line 1 column 16"},
      {R"({"taskbar_pins":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"theme":{"appearance":"Dark"}})",
       "unknown variant `Dark`, expected `light` or `dark` at line 1 column 29"},
      {R"({"wallpaper":{"source":"gif","value":""}})",
       "unknown variant `gif`, expected one of `url`, `file`, `color` at line 1 column 28"},
      {R"({"wallpaper":{"source":{"file":null,"url":null},"value":"/a.png"}})",
       "expected value at line 1 column 35"},
      {R"({"wallpaper":{"source":{"file":0},"value":"/a.png"}})",
       "invalid type: integer `0`, expected unit at line 1 column 32"},
      {R"({"wallpaper":{"source":null,"value":""}})", "expected value at line 1 column 24"},
      {R"({"browser":"chrome"})",
       "invalid type: string \"chrome\", expected struct BrowserSelection at line 1 column 19"},
      {R"({"browser":{"profile":"p"}})", "missing field `browser` at line 1 column 26"},
      {R"({"browser":{}})", "missing field `browser` at line 1 column 13"},
      {R"({"browser":{"browser":"b"}})", "missing field `profile` at line 1 column 26"},
      {R"({"browser":{"browser":"b","profile":null}})",
       "invalid type: null, expected a string at line 1 column 40"},
      {R"({"browser":["chrome"]})",
       "invalid length 1, expected struct BrowserSelection with 2 elements at line 1 column 21"},
      {R"({"browser":["a","b","c"]})", "trailing characters at line 1 column 21"},
      {R"({"theme":["light",]})", "trailing comma at line 1 column 19"},
      {R"({"desktop_shortcuts":[["a"]]})",
       "invalid length 1, expected struct DesktopShortcut with 3 elements at line 1 column 27"},
      {R"({"desktop_shortcuts":[["a","b",null,1]]})", "trailing characters at line 1 column 37"},
      {R"({"desktop_shortcuts":[{"name":"a","url":"b"},{"name":"c"}]})",
       "missing field `url` at line 1 column 57"},
      {R"({"explorer_favourites":[{"name":"a"}]})", "missing field `path` at line 1 column 36"},
      {R"({"explorer_favourites":[{}]})", "missing field `name` at line 1 column 26"},
      {R"({"web_filter":{"block_domains":null}})",
       "invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"notifications":{"suppress_apps":[null]}})",
       "invalid type: null, expected a string at line 1 column 39"},
      {R"({"network":["a","b","c","d"]})", "trailing characters at line 1 column 25"},
      {R"({"network":{"proxy":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"auto_close":"Slack"})",
       "invalid type: string \"Slack\", expected a sequence at line 1 column 21"},
      {R"({"auto_close":[{"match":"Slack","action":"Close"}]})",
       "data did not match any variant of untagged enum Raw at line 1 column 50"},
      {R"({"auto_launch":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"desktop_shortcuts_folder":[]})",
       "invalid type: sequence, expected a string at line 1 column 28"},
      {R"({"app_launch_delay_ms":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"app_launch_delay_ms":2000.0})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column 29"},
      {R"({"app_launch_delay_ms":2e3})",
       "invalid type: floating point `2000.0`, expected u64 at line 1 column 26"},
      {R"({"app_launch_delay_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
      {R"({"app_launch_delay_ms":-0})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 25"},
      {R"({"app_launch_delay_ms":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 43"},
      {R"({"app_launch_delay_ms":"2000"})",
       "invalid type: string \"2000\", expected u64 at line 1 column 29"},
      {R"({"app_launch_delay_ms":true})",
       "invalid type: boolean `true`, expected u64 at line 1 column 27"},
      {"[" + std::string(14 * 5, ' ') +
           "null,null,null,null,null,null,null,null,null,null,null,"
           "null,null,null,null]",
       "trailing characters at line 1 column 142"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,]",
       "trailing comma at line 1 column 72"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      // An auto_close item is taken whole, so its numbers must be readable.
      {R"({"auto_close":[1e400]})", "number out of range at line 1 column 20"},
  };
  // Among the cases above, -1 is an invalid value, while -0, 2e3, 2000.0 and 1.5 are read as
  // floating point and so have the wrong type. 18446744073709551616, one past the u64 maximum,
  // also becomes floating point. The positional form has 14 fields: after "[" and 70 spaces, the
  // 15th null starts at column 1 + 70 + 14 × 5 + 1 = 142. Without the spaces, "[" plus 14 "null,"
  // puts the stray "]" at column 72.
  for (const auto& c : cases) {
    auto r = read_profile_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.expected) << c.text;
  }
}

// Messages of the parsed-value reader: no position, and the few places
// where its wording differs from the text reader.
TEST(ProfileConfigValue, Refusals) {
  // The value reader gives no positions and words some errors differently. An over-long array is
  // "invalid length N" instead of trailing characters, and an empty or two-key source map is
  // "expected map with a single key". An empty expected means the document must be accepted.
  // Strings with tabs, control characters, quotes, backslashes and NUL read fine, and messages
  // show such strings escaped, as the taskbar_pins case does.
  const TextCase cases[] = {
      {"null", "invalid type: null, expected struct ProfileConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct ProfileConfig"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 15, expected fewer elements in array"},
      {R"({"browser":["a","b","c"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"desktop_shortcuts":[["a","b",null,1]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"wallpaper":{"source":{"file":null,"url":null},"value":"/a.png"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"wallpaper":{"source":{},"value":"/a.png"}})",
       "invalid value: map, expected map with a single key"},
      {R"({"wallpaper":{"source":null,"value":""}})", "invalid type: null, expected string or map"},
      {R"({"wallpaper":{"source":{"file":0},"value":""}})",
       "invalid type: integer `0`, expected unit"},
      {R"({"theme":{"appearance":"Dark"}})", "unknown variant `Dark`, expected `light` or `dark`"},
      {R"({"wallpaper":{}})", "missing field `source`"},
      {R"({"app_launch_delay_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"app_launch_delay_ms":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"app_launch_delay_ms":2e3})", "invalid type: floating point `2000.0`, expected u64"},
      {R"({"auto_close":[1]})", "data did not match any variant of untagged enum Raw"},
      {R"({"desktop_shortcuts_folder":"a\tb\u0001\"c"})", ""},
      {R"({"auto_launch":["a\tb\u0001\"c\\",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"network":{"vpn_connect":"a\tb\u0001\"c\\\u0000"}})", ""},
      {R"({"browser":{"browser":"a\tb\u0001\"c\\\u0000","profile":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"wallpaper":{"source":"a\tb\u0001\"c\\","value":""}})",
       "unknown variant `a\tb\x01\"c\\`, expected one of `url`, `file`, `color`"},
      {R"({"taskbar_pins":"a\tb\u0001\"c\\\u0000\r\n"})",
       "invalid type: string \"a\\tb\\u{1}\\\"c\\\\\\0\\r\\n\", expected a sequence"},
  };
  // .value() takes every case to be valid JSON, so only the conversion may fail.
  for (const auto& c : cases) {
    auto r = profile_config_from_value(parse_value(c.text).value());
    if (c.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.expected) << c.text;
  }
}

// Every shape an auto_close item cannot take gives one message, whatever
// went wrong inside the object form.
TEST(ProfileConfigText, AutoCloseItemsThatFitNoForm) {
  // Wrong action words such as "Close" and "minimize", a missing or non-string match, a repeated
  // match, bad action maps, arrays and scalars each fit no form.
  const char* items[] = {
      R"({"match":"Slack","action":"Close"})",
      R"({"match":"Slack","action":"minimize"})",
      R"({"match":"Slack","action":1})",
      R"({"match":"Slack","action":null})",
      R"({"action":"close"})",
      R"({"match":1})",
      R"({"match":"a","match":"b"})",
      R"({"match":"a","action":{"close":1}})",
      R"({"match":"a","action":{}})",
      R"({"match":"a","action":{"close":null,"x":null}})",
      R"(["Slack"])",
      R"(["Slack","close"])",
      "1",
      "null",
      "true",
      "{}",
  };
  for (const char* item : items) {
    const std::string text = std::string(R"({"auto_close":[)") + item + "]}";
    // The expected column, text.size() - 1, is that of the "]" just after the item. For item 1,
    // the text {"auto_close":[1]} is 18 characters and the column is 17.
    const std::string at = " at line 1 column " + std::to_string(text.size() - 1);
    auto t = read_profile_config(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error().message, "data did not match any variant of untagged enum Raw" + at);
    auto v = parse_value(text);
    ASSERT_TRUE(v.has_value()) << text;
    auto r = profile_config_from_value(*v);
    // Only the text reader sees the repeated key and refuses the item.
    if (std::string(item) == R"({"match":"a","match":"b"})") {
      EXPECT_TRUE(r.has_value());  // a parsed value holds one "match"
      continue;
    }
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum Raw");
  }
}

TEST(ProfileConfigText, SyntaxErrorsInsideAnAutoCloseItemAreReportedAsSuch) {
  // A syntax error inside an item keeps its own message and position instead of the untagged-enum
  // message. Column 41 is the "]" after the stray comma.
  auto r = read_profile_config(R"({"auto_close":[{"action":"close","x":[1,]}]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "trailing comma at line 1 column 41");
  // The later item still gets its position where the list goes on.
  r = read_profile_config(R"({"auto_close":[{"match":1}, "ok"]})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "data did not match any variant of untagged enum Raw at line 1 column 28");
}

TEST(ProfileConfigWriter, WritesPresentSectionsOnlyAndEscapes) {
  // A default config has every section absent and writes as "{}". Setting app_launch_delay_ms to 0
  // makes that field present.
  ProfileConfig c;
  EXPECT_EQ(write_profile_config(c), "{}");
  c.app_launch_delay_ms = 0;
  EXPECT_EQ(write_profile_config(c), R"({"app_launch_delay_ms":0})");
  c = {};
  // Empty but present sections are still written: an empty pin list as [], a network with no
  // fields as {}, and a folder_redirect holding only an empty documents string.
  c.taskbar_pins.emplace();
  c.network = NetworkConfig{};
  c.folder_redirect = FolderRedirectConfig{std::nullopt, std::string(""), std::nullopt};
  c.desktop_shortcuts_folder = std::string("a\"b\\c\n\x01/\x7f\xC3\xA9");
  EXPECT_EQ(write_profile_config(c),
            R"({"taskbar_pins":[],"network":{},"folder_redirect":{"documents":""},)"
            R"("desktop_shortcuts_folder":"a\"b\\c\n\u0001/)"
            "\x7f\xC3\xA9\"}");
}

TEST(ProfileConfigWriter, EveryFieldSurvivesARoundTrip) {
  // Every section is filled, including the maximum u64 delay, duplicate web_filter domains, an
  // empty favourite name and path, and a shortcut without an icon.
  ProfileConfig c;
  c.wallpaper = WallpaperConfig{WallpaperSource::File, "/p.png"};
  c.theme = ThemeConfig{Appearance::Dark};
  c.taskbar_pins = std::vector<PinnedApp>{{"Mail", "/Applications/Mail.app"}};
  c.explorer_favourites = std::vector<NamedPath>{{"Docs", "/Users/a/Docs"}, {"", ""}};
  c.browser = BrowserSelection{"chrome", "Profile 1"};
  c.auto_launch = std::vector<std::string>{"Slack", "https://x.example/"};
  c.auto_close = std::vector<AppAction>{{"Mail", CloseAction::Close}, {"", CloseAction::Minimise}};
  c.app_launch_delay_ms = 18446744073709551615ULL;
  c.notifications = NotificationConfig{{"Slack"}};
  c.network = NetworkConfig{"vpn", "printer", "proxy"};
  c.folder_redirect = FolderRedirectConfig{"/d", std::nullopt, "/dl"};
  c.web_filter = WebFilterConfig{{"a.com", "a.com"}};
  c.desktop_shortcuts = std::vector<DesktopShortcut>{{"n", "u", "i"}, {"m", "v", std::nullopt}};
  c.desktop_shortcuts_folder = "Work Links";
  const std::string text = write_profile_config(c);
  // Writing twice gives the same text, so the output depends only on the config.
  EXPECT_EQ(write_profile_config(c), text);
  // Both readers must give back a config equal to the original, and writing the read result must
  // reproduce the text.
  auto back = read_profile_config(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, c);
  auto from_value = profile_config_from_value(parse_value(text).value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(*from_value, c);
  EXPECT_EQ(write_profile_config(*back), text);
}

}  // namespace
}  // namespace tandrel::json
