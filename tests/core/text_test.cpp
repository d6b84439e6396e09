/*
 * Checks the small text helpers: trimming Unicode white space from UTF-8, lossy UTF-8 decoding
 * with replacement characters, ASCII-only case handling, hex digits, percent decoding and short
 * escapes. The helpers work on bytes. Where the input is not valid UTF-8, trimming stops at the
 * bad bytes and lossy decoding replaces them.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace tandrel::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  // Trimming stops, on each side, at the first character that is not White_Space, so anything
  // outside that property stays.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n\r\v\f a b \t", "a b"},
      {"\u3000\u00a0\u2028Work\u205f\u0085", "Work"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not White_Space
      {"\xff x \xff", "\xff x \xff"},                        // invalid bytes stop the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

// Each invalid sequence is replaced as the cases show: a truncated sequence becomes one
// replacement, while a surrogate or an overlong encoding gives one per byte.
TEST(Text, LossyDecodingReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy_utf8("ok \xc3\xa4"), "ok \xc3\xa4");
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\uFFFDz");  // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
}

// Only A to Z and a to z are folded. Other bytes, including those of multibyte letters, are
// compared and kept exactly as they are.
TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  std::string mixed = "WWW.Ex-1.COM/Ä";
  ascii_lower_in_place(mixed);
  EXPECT_EQ(mixed, "www.ex-1.com/Ä");
  EXPECT_TRUE(equals_ignoring_ascii_case("Ed25519", "eD25519"));
  EXPECT_FALSE(equals_ignoring_ascii_case("ed25519 ", "ed25519"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("FILE:///x", "file://"));
  // A prefix longer than the text never matches.
  EXPECT_FALSE(starts_with_ignoring_ascii_case("file:", "file://"));
  EXPECT_TRUE(is_ascii("plain text"));
  EXPECT_FALSE(is_ascii("caf\xc3\xa9"));
}

TEST(Text, HexDigitsBothWays) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('a'), 10);
  EXPECT_EQ(hex_value('F'), 15);
  // A non-hex character gives -1.
  EXPECT_EQ(hex_value('g'), -1);
  EXPECT_EQ(hex_value('%'), -1);
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
  std::string upper;
  append_hex(upper, 0xab, HexCase::Upper);
  EXPECT_EQ(upper, "AB");
}

// A percent sign not followed by two hex digits is kept as it is, and decoding resumes after it.
// Hex digits may be either case, and %00 yields a real NUL byte.
TEST(Text, PercentDecodingKeepsWhatIsNotAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/a%20b/%E2%9C%93", "/Users/a b/\xE2\x9C\x93"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%00", std::string("\0", 1)},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(Text, ShortEscapes) {
  EXPECT_EQ(short_escape('"'), "\\\"");
  EXPECT_EQ(short_escape('\\'), "\\\\");
  EXPECT_EQ(short_escape('\n'), "\\n");
  // Characters without a short escape, backspace included, give an empty string.
  EXPECT_EQ(short_escape('\b'), "");
  EXPECT_EQ(short_escape('a'), "");
}

}  // namespace
}  // namespace tandrel::text
