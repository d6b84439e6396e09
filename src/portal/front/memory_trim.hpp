#pragma once
// Gives the memory a burst of connections freed back to the system. The
// allocator keeps freed blocks below its mmap threshold (heads, small
// bodies, TLS buffers) for reuse, and a heap whose top is still in use is
// never shrunk: after a flood the portal would stay at its peak for good.
// A trim walks the heap and gives pages back one free block at a time (a
// few milliseconds per MiB given back), so it is done only when what the
// front holds has fallen by a large amount, to half the most it held since
// the last trim, and at most once a second.

#include <chrono>
#include <cstddef>
#include <optional>

namespace tandrel::portal {

class MemoryTrim {
 public:
  using Clock = std::chrono::steady_clock;

  // What the front holds falls by this much (and to half) from its most
  // since the last trim before another.
  static constexpr std::size_t kFall = std::size_t{8} << 20;
  static constexpr auto kEvery = std::chrono::seconds(1);

  // Called from one thread's sweep with the bytes the front holds now:
  // true when a trim is due (and counted as done).
  bool due(std::size_t held, Clock::time_point now);
  // Trims when due; true when it did.
  bool maybe(std::size_t held, Clock::time_point now);

 private:
  std::size_t most_ = 0;
  std::optional<Clock::time_point> last_;
};

}  // namespace tandrel::portal
