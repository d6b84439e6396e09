#pragma once
// Each bench says first how long a full run of it takes, so that a long one
// is not taken for one that hangs.

#include <cstdio>

namespace tandrel::bench {

struct RunLength {
  // `how_long` as "about 40 s" (measured on an 8-core machine).
  explicit RunLength(const char* how_long) {
    std::printf("a full run takes %s\n", how_long);
    std::fflush(stdout);
  }
};

}  // namespace tandrel::bench
