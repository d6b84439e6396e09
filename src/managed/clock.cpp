/*
 * Reads the system real-time clock into an Instant and renders instants as RFC 3339 text through
 * format_rfc3339. system_clock wraps system_now as an injectable Clock, and now_unix and now_text
 * read whichever clock they are given.
 */
#include "managed/clock.hpp"

#include <time.h>

#include "core/clock.hpp"

namespace tandrel::managed {

Instant system_now() {
  timespec now{};
  // If the clock cannot be read, the result is a zero Instant, which is the Unix epoch.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return {};
  // tv_sec is already floored and tv_nsec is never negative.
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

Clock system_clock() {
  return &system_now;
}

std::int64_t now_unix(const Clock& clock) {
  return clock().seconds;
}

std::string instant_text(const Instant& instant) {
  // An instant that cannot be written becomes an empty string.
  return format_rfc3339(instant.seconds, instant.nanos).value_or(std::string());
}

std::string now_text(const Clock& clock) {
  return instant_text(clock());
}

std::optional<std::string> to_rfc3339(std::int64_t unix_seconds) {
  return format_rfc3339(unix_seconds);
}

}  // namespace tandrel::managed
