// to_rfc3339 over its whole range, the "now" texts, and the due rule of
// attestations in signed 64-bit arithmetic.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "managed/attestations.hpp"
#include "managed/clock.hpp"

namespace tandrel::managed {
namespace {

constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ToRfc3339, WholeRangeAndJustOutside) {
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {kFirst, "0000-01-01T00:00:00Z"},
      {kFirst - 1, std::nullopt},
      {kLast, "9999-12-31T23:59:59Z"},
      {kLast + 1, std::nullopt},
      {-30610224001, "0999-12-31T23:59:59Z"},  // four digits, not "999"
      {kMin, std::nullopt},
      {kMax, std::nullopt},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(to_rfc3339(seconds), text) << seconds;
}

TEST(NowText, FractionOnlyWhenNotZero) {
  const auto at = [](Instant i) { return now_text([i] { return i; }); };
  EXPECT_EQ(at({1700000000, 0}), "2023-11-14T22:13:20Z");
  EXPECT_EQ(at({1700000000, 500000000}), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(at({1700000000, 1}), "2023-11-14T22:13:20.000000001Z");
  EXPECT_EQ(at({kLast + 1, 0}), "");
  EXPECT_EQ(now_unix([] { return Instant{-5, 999999999}; }), -5);
}

TEST(AttestationDue, Boundaries) {
  struct Case {
    std::uint32_t cadence;
    std::int64_t acked;
    std::int64_t now;
    bool due;
  };
  const std::int64_t t = 1700000000;
  const std::vector<Case> cases = {
      {30, t, t + 2592000, false},
      {30, t, t + 2592001, true},
      {1, t, t + 86400, false},
      {1, t, t + 86401, true},
      {0, t, kMax, false},  // once is enough
      {0, kMin, kMax, false},
      {1, t + 86400 * 10, t, false},  // confirmed "in the future": not due
      {1, t + 1, t + 86401, false},   // due only once the clock passes t by the cadence
      {1, -86401, 0, true},           // before 1970
      // A cadence above 49710 days overflows 32-bit seconds; here it does not.
      {49711, t, t + 49710LL * 86400, false},
      {49711, t, t + 49711LL * 86400 + 1, true},
      {4294967295u, 0, 4294967295LL * 86400, false},
      {4294967295u, 0, 4294967295LL * 86400 + 1, true},
      // Differences beyond 64 bits compare without wrapping.
      {1, kMin, kMax, true},
      {1, kMax, kMin, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attestation_due(c.cadence, c.acked, c.now), c.due)
        << c.cadence << " " << c.acked << " " << c.now;
  }
}

}  // namespace
}  // namespace tandrel::managed
