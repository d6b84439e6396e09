// A head's buffer keeps what came as it grows step by step, and is empty
// again once let go.
#include "portal/front/head_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tandrel::portal {
namespace {

TEST(HeadBuffer, GrowsInStepsKeepingWhatCame) {
  constexpr std::size_t kStep = 16 * 1024;
  HeadBuffer buffer;
  std::string sent;
  for (int step = 0; step < 4; ++step) {
    ASSERT_TRUE(buffer.grow(kStep));
    EXPECT_EQ(buffer.capacity(), (step + 1) * kStep);
    // Filled to the brim with bytes that tell their place.
    const std::string part(buffer.capacity() - buffer.size(), static_cast<char>('a' + step));
    std::memcpy(buffer.data() + buffer.size(), part.data(), part.size());
    buffer.added(part.size());
    sent += part;
    EXPECT_EQ(buffer.view(), sent);
  }
  buffer.cut(100);
  EXPECT_EQ(buffer.view(), sent.substr(0, 100));
  EXPECT_EQ(buffer.capacity(), 4 * kStep);
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
  ASSERT_TRUE(buffer.grow(kStep));
  EXPECT_EQ(buffer.capacity(), kStep);
}

}  // namespace
}  // namespace tandrel::portal
