/*
 * Checks the RFC 3339 formatter on seconds and nanoseconds since the Unix epoch. Output is UTC
 * with a Z suffix, and the fraction appears only when nanoseconds are non-zero, trimmed of
 * trailing zeros. Times outside years 0000 to 9999, and nanoseconds of a full second or more,
 * yield nullopt. now_rfc3339 is checked only by its shape against a digit pattern.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {
namespace {

struct Case {
  std::int64_t seconds;
  std::uint32_t nanos;
  std::optional<std::string> text;
};

TEST(FormatRfc3339, FormatsUtcWithFractionOnlyWhenNonZero) {
  // Negative seconds count back from the epoch while the fraction stays positive: -1 s plus 0.25 s
  // reads as 23:59:59.25 on the day before. 120,000,000 ns drops its trailing zeros to give .12.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1700000000, 0, "2023-11-14T22:13:20Z"},
      {1700000000, 500'000'000, "2023-11-14T22:13:20.5Z"},
      {1700000000, 123'456'789, "2023-11-14T22:13:20.123456789Z"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001Z"},
      {1700000000, 120'000'000, "2023-11-14T22:13:20.12Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-1, 250'000'000, "1969-12-31T23:59:59.25Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {253402300799, 999'999'999, "9999-12-31T23:59:59.999999999Z"},
      {-62167219201, 0, std::nullopt},
      {253402300800, 0, std::nullopt},
      {0, 1'000'000'000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
  }
}

TEST(NowRfc3339, HasTheUtcShape) {
  const std::string now = now_rfc3339();
  // d stands for any digit; every other character must match exactly.
  const std::string pattern = "dddd-dd-ddTdd:dd:dd";
  // At least the pattern plus the closing Z.
  ASSERT_GE(now.size(), pattern.size() + 1) << now;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = now[i] >= '0' && now[i] <= '9';
    EXPECT_TRUE(pattern[i] == 'd' ? digit : now[i] == pattern[i]) << now;
  }
  EXPECT_EQ(now.back(), 'Z') << now;
  // A longer string carries a fraction, which must start with a dot and end in a non-zero digit
  // just before the Z.
  if (now.size() > pattern.size() + 1) {
    EXPECT_EQ(now[pattern.size()], '.') << now;
    EXPECT_NE(now[now.size() - 2], '0') << now;  // trailing zeros are dropped
  }
  // A plain text comparison orders correctly here because the four-digit year comes first.
  EXPECT_GT(now, "2020-");
}

}  // namespace
}  // namespace tandrel
