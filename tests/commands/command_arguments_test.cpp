/*
 * Checks the decoders that turn parsed JSON values into command inputs. u64_argument accepts only
 * non-negative integers that fit in 64 bits. The string, string-list and optional-string decoders
 * refuse any other JSON type, with a message naming the type found and the type expected. Each
 * case parses its text with the local parse helper, then compares either the decoded value or the
 * start of the error message.
 */
#include "commands/command_arguments.hpp"

#include <gtest/gtest.h>

namespace tandrel::commands {
namespace {

// Parses text into a JSON value. Invalid text records a test failure but still returns a default
// value, so the caller always has something to decode.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(CommandArguments, UnsignedCountsAreNeverConvertedLossily) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
    std::uint64_t value;
  };
  // 18446744073709551616 is one past the u64 maximum; it is refused as a floating point rather
  // than wrapped. 1e3 is refused even though it equals a whole number, because the parser yields
  // it as a float (shown as 1000.0).
  const Case cases[] = {
      {"0", "", 0},
      {"18446744073709551615", "", 18446744073709551615ull},
      {"-1", "invalid value: integer `-1`, expected u64", 0},
      {"1.5", "invalid type: floating point `1.5`, expected u64", 0},
      {"1e3", "invalid type: floating point `1000.0`, expected u64", 0},
      {"18446744073709551616", "invalid type: floating point", 0},
      {"\"5\"", "invalid type: string \"5\", expected u64", 0},
      {"null", "invalid type: null, expected u64", 0},
  };
  for (const auto& c : cases) {
    auto decoded = u64_argument(parse(c.json));
    // A non-empty error text means the case must fail. Only the start of the message is compared,
    // so the overflow case matches whatever the message adds after the type.
    if (*c.error) {
      ASSERT_FALSE(decoded) << c.json;
      EXPECT_TRUE(decoded.error().message.starts_with(c.error))
          << c.json << ": " << decoded.error().message;
    } else {
      // The streamed error message is evaluated only when the assertion fails, that is, only on a
      // failed decode.
      ASSERT_TRUE(decoded) << c.json << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, c.value);
    }
  }
}

TEST(CommandArguments, TextsListsAndOptionalTexts) {
  EXPECT_EQ(*string_argument(parse("\"\"")), "");
  EXPECT_EQ(string_argument(parse("5")).error().message,
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*string_list_argument(parse("[]")), std::vector<std::string>{});
  // The list decoder keeps every element in order, duplicates included.
  EXPECT_EQ(*string_list_argument(parse("[\"a\",\"a\"]")), (std::vector<std::string>{"a", "a"}));
  // One bad element fails the whole list, and the message names that element rather than the list.
  EXPECT_EQ(string_list_argument(parse("[\"a\",1]")).error().message,
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(string_list_argument(parse("\"a\"")).error().message,
            "invalid type: string \"a\", expected a sequence");
  // null decodes to an empty optional and a string to a present one; any other type is an error.
  EXPECT_EQ(*optional_string_argument(parse("null")), std::nullopt);
  EXPECT_EQ(*optional_string_argument(parse("\"why\"")), std::optional<std::string>("why"));
  EXPECT_FALSE(optional_string_argument(parse("3")));
}

}  // namespace
}  // namespace tandrel::commands
