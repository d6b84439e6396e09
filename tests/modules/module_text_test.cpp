/*
 * Checks quoted_literal's escaping of quotes, backslashes, control and invisible characters, and
 * exit_status_text's choice of wording.
 */
#include "modules/module_text.hpp"

#include <gtest/gtest.h>

namespace tandrel::modules {
namespace {

TEST(ModuleText, QuotedLiteralEscapesWhatAMessageMustNotCarryRaw) {
  EXPECT_EQ(quoted_literal("Mail"), "\"Mail\"");
  EXPECT_EQ(quoted_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_literal(std::string("\n\r\t\0\x1b", 5)), "\"\\n\\r\\t\\0\\u{1b}\"");
  EXPECT_EQ(quoted_literal("it's ä \u200b\u2028"), "\"it's ä \\u{200b}\\u{2028}\"");
  // A combining mark is escaped only when nothing precedes it; after "x" it is kept raw.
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
  // timed_out wins over the signal, which in turn replaces the exit code.
  EXPECT_EQ(exit_status_text(r), "timed out");
}

}  // namespace
}  // namespace tandrel::modules
