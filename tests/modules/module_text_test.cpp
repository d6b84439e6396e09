#include "modules/module_text.hpp"

#include <gtest/gtest.h>

namespace tandrel::modules {
namespace {

TEST(ModuleText, TrimRemovesUnicodeWhiteSpaceOnly) {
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

TEST(ModuleText, LowerCaseUsesTheFullUnicodeMapping) {
  EXPECT_EQ(lower_unicode("Slack ÄÖÜ"), "slack äöü");
  EXPECT_EQ(lower_unicode("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lower_unicode("İ"), "i\u0307");
  EXPECT_EQ(lower_unicode(""), "");
  EXPECT_EQ(lower_unicode("WWW.Example-1.COM/Path?Q=Z"), "www.example-1.com/path?q=z");
}

TEST(ModuleText, LossyDecodingReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy_utf8("ok \xc3\xa4"), "ok \xc3\xa4");
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\uFFFDz");  // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
}

TEST(ModuleText, QuotedLiteralEscapesWhatAMessageMustNotCarryRaw) {
  EXPECT_EQ(quoted_literal("Mail"), "\"Mail\"");
  EXPECT_EQ(quoted_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_literal(std::string("\n\r\t\0\x1b", 5)), "\"\\n\\r\\t\\0\\u{1b}\"");
  EXPECT_EQ(quoted_literal("it's ä \u200b\u2028"), "\"it's ä \\u{200b}\\u{2028}\"");
  EXPECT_EQ(quoted_literal("\u0301x\u0301"), "\"\\u{301}x\u0301\"");
}

TEST(ModuleText, ExitStatusText) {
  platform::ProcessResult r;
  r.exit_code = 3;
  EXPECT_EQ(exit_status_text(r), "exit status: 3");
  r.exit_code.reset();
  r.signal = 9;
  EXPECT_EQ(exit_status_text(r), "signal: 9");
  r.timed_out = true;
  EXPECT_EQ(exit_status_text(r), "timed out");
}

}  // namespace
}  // namespace tandrel::modules
