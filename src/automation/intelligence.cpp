/*
 * Turns clock times into Unix seconds and snooze ends that saturate rather than wrap; snooze and
 * snapshot both go through with_state, so once the lock is poisoned they change or copy nothing.
 */
#include "automation/intelligence.hpp"

#include <limits>

namespace tandrel::automation {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t snooze_end(std::uint64_t now, std::uint64_t minutes) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t span = 0;
  std::uint64_t end = 0;
  // For example, now = 100 and minutes = 2 give span 120 and end 220; a product or sum past the
  // range returns the maximum.
  if (__builtin_mul_overflow(minutes, std::uint64_t{60}, &span)) return kMax;
  if (__builtin_add_overflow(now, span, &end)) return kMax;
  return end;
}

void Intelligence::snooze(std::uint64_t minutes) {
  // The clock is read under the lock, as the state it stamps.
  with_state([&](EngineRuntimeState& s) {
    s.snoozed_until = snooze_end(unix_seconds(clock_()), minutes);
    s.previous_suggestion = s.pending_suggestion;
    s.pending_suggestion.reset();
  });
}

std::optional<EngineRuntimeState> Intelligence::snapshot() {
  std::optional<EngineRuntimeState> copy;
  with_state([&](EngineRuntimeState& s) { copy = s; });
  return copy;
}

}  // namespace tandrel::automation
