/*
 * Turns a Unix time into RFC 3339 text in UTC. It splits the time into whole days and the second
 * of the day, turns the days into a civil date with integer arithmetic alone, and prints the
 * fields. now_rfc3339 feeds it the real-time clock and falls back to the epoch text.
 */
#include "core/clock.hpp"

#include <time.h>

#include <fmt/format.h>

namespace tandrel {
namespace {

// Seconds from 1970-01-01 to 0000-01-01 and to the first second of 10000.
constexpr std::int64_t kFirstSecond = -62167219200;
// Exclusive bound; with kFirstSecond it keeps every year to four digits for the {:04} field.
constexpr std::int64_t kEndSecond = 253402300800;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (the
// era-of-400-years method), exact for every day in range without going
// through time_t.
CivilDate civil_from_days(std::int64_t days) {
  // Shifts day 0 to 0000-03-01 so years begin in March and the leap day falls last. Trace for
  // 1970-01-01: 719468 gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306,
  // shifted_month 10, so month 1, day 1, year 1970.
  days += 719468;
  // Floor division, so negative counts fall into the earlier era instead of rounding toward zero.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the following calendar year, because the shifted year began in
  // March.
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::optional<std::string> format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  if (unix_seconds < kFirstSecond || unix_seconds >= kEndSecond) return std::nullopt;
  if (nanoseconds >= kNanosPerSecond) return std::nullopt;
  // Division truncates toward zero, so a negative time leaves a negative remainder that borrows a
  // day. For -1 this gives day -1 and second 86399, which is 1969-12-31T23:59:59Z.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t second_of_day = unix_seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (nanoseconds != 0) {
    // The fraction is non-zero, so the trimming loop stops before emptying it. For 500000000 the
    // text "500000000" becomes ".5".
    std::string fraction = fmt::format("{:09}", nanoseconds);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
    auto text = format_rfc3339(static_cast<std::int64_t>(now.tv_sec),
                               static_cast<std::uint32_t>(now.tv_nsec));
    if (text) return *text;
  }
  return "1970-01-01T00:00:00Z";
}

}  // namespace tandrel
