/*
 * Checks that lower_unicode lowers by full Unicode rules, including a capital that lowers to two
 * code points and the word-final sigma, leaving digits and punctuation alone.
 */
#include "platform/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

TEST(UnicodeLower, LowerCaseUsesTheFullUnicodeMapping) {
  EXPECT_EQ(lower_unicode("Slack ÄÖÜ"), "slack äöü");
  EXPECT_EQ(lower_unicode("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lower_unicode("İ"), "i\u0307");
  EXPECT_EQ(lower_unicode(""), "");
  EXPECT_EQ(lower_unicode("WWW.Example-1.COM/Path?Q=Z"), "www.example-1.com/path?q=z");
}

}  // namespace
}  // namespace tandrel::platform
