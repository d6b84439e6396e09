// Generic values: our reader into a generic value, the compact sorted
// writer, string escaping and the error's JSON form.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tandrel::json {
namespace {

// Pairs an input with the expected dump, or with the expected error message.
struct Case {
  std::string in;
  std::string out;  // dump of the value, or the error message
};

// Parses into a generic value and dumps it compactly with object keys sorted, or returns the parse
// error message.
std::string parse_and_dump(std::string_view text) {
  auto v = parse_value(text);
  return v ? dump_value(*v) : v.error().message;
}

TEST(ParseValue, ReadsAndDumpsSorted) {
  const Case cases[] = {
      {R"({"z":{"y":1,"x":[{"b":1,"a":2}]},"A":true})",
       R"({"A":true,"z":{"x":[{"a":2,"b":1}],"y":1}})"},
      {"null", "null"},
      {" [1, -2, 1.5, \"a\\u00e9\\ud83d\\ude00\", false] ",
       "[1,-2,1.5,\"a\xC3\xA9\xF0\x9F\x98\x80\",false]"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "-0.0"},
      {"1e-400", "0.0"},
      {"\"\\/\"", "\"/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_and_dump(c.in), c.out) << c.in;
}

// A plain integer could not carry the sign, so "-0" must be read as floating point.
TEST(ParseValue, MinusZeroStaysFloatingPoint) {
  auto v = parse_value("-0");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_number_float());
}

TEST(ParseValue, Refusals) {
  const Case cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\"a", "EOF while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"[1]\x0b", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message, c.out) << c.in;
  }
}

// Depth 127 parses and depth 128 is refused, at the column of the bracket that opens the 128th
// level. The limit also holds while skipping an unknown key in a typed record, and the enclosing
// object counts as one level. `{"x":` takes columns 1 to 5, so the 127th bracket, at column 132,
// reaches depth 128.
TEST(ParseValue, NestingIsBounded) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(ok).has_value());
  auto deep = parse_value(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  // Hostile depth inside a skipped unknown key of a typed record.
  auto skipped = read_profile_config("{\"x\":" + std::string(100000, '[') + "}");
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 column 132");
}

TEST(WriteString, EscapesOnlyWhatJsonRequires) {
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/\x7f\xC3\xA9\xE2\x82\xAC", "\"/\x7f\xC3\xA9\xE2\x82\xAC\""},
      // Invalid UTF-8 is replaced, one U+FFFD per ill-formed part.
      {"a\xFF"
       "b\xE2\x82"
       "c\xED\xA0\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::quoted(c.in), c.out);
  // A default-constructed string_view quotes to an empty JSON string.
  EXPECT_EQ(json::quoted(std::string_view()), "\"\"");
}

// The message gains a prefix for its kind ("serialization error: ", "invalid configuration: "),
// while `other` adds none. The text is then quoted with the same escaping, so the stray 0xFF
// becomes U+FFFD.
TEST(ErrorJson, IsAJsonStringOfTheMessage) {
  EXPECT_EQ(error_json(TandrelError::other("state lock poisoned")), "\"state lock poisoned\"");
  EXPECT_EQ(error_json(TandrelError::serialization("duplicate field `theme` at line 1 column 21")),
            "\"serialization error: duplicate field `theme` at line 1 column 21\"");
  EXPECT_EQ(error_json(TandrelError::invalid_config("bad \"x\"\n\xFF")),
            "\"invalid configuration: bad \\\"x\\\"\\n\xEF\xBF\xBD\"");
  EXPECT_EQ(to_error(JsonError{"m"}).message(), "serialization error: m");
  EXPECT_EQ(to_error(JsonError{"m"}).kind(), ErrorKind::Serialization);
}

// Values built in code rather than parsed: signed whole numbers that are not
// negative count as integers, floating-point ones as floating point.
TEST(ValueReader, NumbersBuiltInCode) {
  Value v = Value::object();
  v["app_launch_delay_ms"] = 5;  // a signed integer
  auto ok = profile_config_from_value(v);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->app_launch_delay_ms, 5u);
  // -0.0 equals zero, but it is floating point, so it is the wrong type for a u64 rather than an
  // out-of-range value.
  v["app_launch_delay_ms"] = -0.0;
  auto minus_zero = profile_config_from_value(v);
  ASSERT_FALSE(minus_zero.has_value());
  EXPECT_EQ(minus_zero.error().message, "invalid type: floating point `-0.0`, expected u64");
  // A negative signed integer is still an integer, so it gets "invalid value" rather than "invalid
  // type".
  v["app_launch_delay_ms"] = -7;
  auto negative = profile_config_from_value(v);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message, "invalid value: integer `-7`, expected u64");
}

// Ill-formed UTF-8 in both keys and strings is replaced with U+FFFD, so dumping yields text rather
// than an error.
TEST(DumpValue, NeverFailsOnInvalidUtf8) {
  Value v = Value::object();
  v["k\xFF"] = std::string("v\xC0");
  EXPECT_EQ(dump_value(v), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tandrel::json
