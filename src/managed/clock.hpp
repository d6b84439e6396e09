#pragma once
// The clock of managed mode, injected so that time rules can be tested:
// Unix seconds (signed, floored, negative before 1970) and the time texts
// built from them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tandrel::managed {

struct Instant {
  std::int64_t seconds = 0;  // floored: -0.5 s is -1 with 500000000 ns
  std::uint32_t nanos = 0;   // 0 to 999999999
};

using Clock = std::function<Instant()>;

// The system's UTC clock.
Instant system_now();
Clock system_clock();

// Unix seconds of the clock's current reading.
std::int64_t now_unix(const Clock& clock);

// RFC 3339 text with a fraction only when it is not zero; "" when it
// cannot be written (outside the years 0000 to 9999).
std::string instant_text(const Instant& instant);
// The same for the clock's current reading.
std::string now_text(const Clock& clock);

// Stored Unix seconds as "YYYY-MM-DDTHH:MM:SSZ", never with a fraction;
// none outside 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
std::optional<std::string> to_rfc3339(std::int64_t unix_seconds);

}  // namespace tandrel::managed
