#include "portal/front/memory_trim.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tandrel::portal {

bool MemoryTrim::due(std::size_t held, Clock::time_point now) {
  if (held > most_) most_ = held;
  // A fall to half the most is a burst's end, not churn within it (a trim
  // then would cost a front thread time while it is busiest, for little).
  if (most_ - held < kFall || held > most_ / 2) return false;
  if (last_ && now - *last_ < kEvery) return false;
  most_ = held;
  last_ = now;
  return true;
}

bool MemoryTrim::maybe(std::size_t held, Clock::time_point now) {
  if (!due(held, now)) return false;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return true;
}

}  // namespace tandrel::portal
