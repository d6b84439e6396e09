// When the front gives freed memory back: after a large fall from the most
// it held, never on a small one, and at most once a second.
#include "portal/front/memory_trim.hpp"

#include <gtest/gtest.h>

namespace tandrel::portal {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(MemoryTrim, AfterALargeFallAtMostOnceASecond) {
  MemoryTrim trim;
  const auto t0 = MemoryTrim::Clock::now();
  EXPECT_FALSE(trim.due(0, t0));
  EXPECT_FALSE(trim.due(40 * kMiB, t0 + 10ms));  // rising
  EXPECT_FALSE(trim.due(35 * kMiB, t0 + 20ms));  // a small fall
  EXPECT_FALSE(trim.due(25 * kMiB, t0 + 30ms));  // churn within the burst
  EXPECT_TRUE(trim.due(20 * kMiB, t0 + 40ms));   // down to half
  // Another large fall within the second waits for it.
  EXPECT_FALSE(trim.due(0, t0 + 500ms));
  EXPECT_TRUE(trim.due(0, t0 + 1040ms));
  // From there on the fall counts from the most held since that trim.
  EXPECT_FALSE(trim.due(6 * kMiB, t0 + 3s));
  EXPECT_FALSE(trim.due(12 * kMiB, t0 + 4s));
  EXPECT_FALSE(trim.due(7 * kMiB, t0 + 5s));  // not to half
  EXPECT_TRUE(trim.due(2 * kMiB, t0 + 6s));
}

}  // namespace
}  // namespace tandrel::portal
