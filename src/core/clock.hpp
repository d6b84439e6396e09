#pragma once
// Time stamps written as text: RFC 3339 in UTC.

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

// "YYYY-MM-DDTHH:MM:SS", then "." and the fraction of the second (up to nine
// digits, trailing zeros dropped) only when it is not zero, then "Z".
// None when the year falls outside 0 to 9999 or nanoseconds exceed
// 999999999.
std::optional<std::string> format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds = 0);

// The current time as above; "1970-01-01T00:00:00Z" when it cannot be
// formatted.
std::string now_rfc3339();

}  // namespace tandrel
