/*
 * Turns collected tool output into posture readings without running anything itself. tool_outcome
 * decodes a process result once, and each read_* function matches fixed phrases in one stream to
 * give Ok, Warn, Fail or NotAssessed. Recognised output carries a detail text; unrecognised output
 * carries none. Only the OS-update reading does arithmetic: leading_date takes a date from the
 * first word, checks it with parse_number and days_in_month, and days_from_civil turns it into a
 * day count to compare with the caller's today.
 */
#include "managed/signal_readers.hpp"

#include <charconv>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "modules/module_text.hpp"

namespace tandrel::managed {
namespace {

SignalReading reading(SignalStatus status, std::string detail) {
  return {status, std::move(detail)};
}

// This is for a tool that ran but matched no known phrase: NotAssessed with no detail. A tool that
// could not run instead carries a reason.
SignalReading unrecognised() {
  return {SignalStatus::NotAssessed, std::nullopt};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Decimal digits with an optional leading sign, all of `text`, within T.
template <class T>
std::optional<T> parse_number(std::string_view text, bool minus_allowed) {
  // The sign is handled here because from_chars into an unsigned type accepts none. "+" is always
  // allowed, and "-" only when the caller allows it.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digit test rejects an empty text, a lone sign and a second sign such as "+-5". Leading
  // zeros pass, so "-0042" gives -42.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // Parse the magnitude wide enough to hold the most negative value too.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // A negative value may reach one past max. For int32 the limit is 2147483648, so "-2147483648"
    // fits and "-2147483649" fails.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    return static_cast<T>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the inverse of the
// era-of-400-years method; exact for every 32-bit year).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Worked check with year 1970, month 1, day 1: the year moves to 1969, giving era 4, year_of_era
  // 369, day_of_year 306 and day_of_era 135080. Then 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<std::int64_t>(year - era * 400);
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The date at the start of the first word of `defaults` output, as days
// since 1970-01-01; none when the word does not start with a valid date.
std::optional<std::int64_t> leading_date(std::string_view output) {
  const std::string_view word = modules::first_word(output);
  if (word.size() < 10) return std::nullopt;
  // The tenth byte must end a character (a continuation byte after it means
  // the cut would split one).
  if (word.size() > 10 && (static_cast<unsigned char>(word[10]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  // Year, month and day: the first three pieces between dashes; more
  // pieces are ignored, fewer fail.
  std::optional<std::string_view> rest = word.substr(0, 10);
  std::string_view pieces[3];
  for (auto& piece : pieces) {
    if (!rest) return std::nullopt;
    const auto dash = rest->find('-');
    piece = rest->substr(0, dash);
    rest = dash == std::string_view::npos ? std::nullopt
                                          : std::optional<std::string_view>(rest->substr(dash + 1));
  }
  const auto year = parse_number<std::int32_t>(pieces[0], true);
  const auto month = parse_number<std::uint8_t>(pieces[1], false);
  const auto day = parse_number<std::uint8_t>(pieces[2], false);
  if (!year || !month || !day) return std::nullopt;
  // days_in_month uses the parsed year, so day 29 of month 2 passes only in a leap year.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day);
}

}  // namespace

ToolOutcome tool_outcome(const Result<platform::ProcessResult>& run) {
  // A timed-out run gives none even though part of its output exists, so a cut-off tool reads as
  // could-not-run rather than as partial text.
  if (!run || run->timed_out) return std::nullopt;
  return ToolOutput{modules::lossy_utf8(run->stdout_text), modules::lossy_utf8(run->stderr_text),
                    run->success()};
}

SignalReading read_disk_encryption(const ToolOutcome& fdesetup_status) {
  // Neither this reader nor read_firewall looks at the exit status; only the stdout phrases
  // decide.
  if (!fdesetup_status) return reading(SignalStatus::NotAssessed, "could not query FileVault");
  const std::string& out = fdesetup_status->stdout_text;
  if (contains(out, "FileVault is On")) return reading(SignalStatus::Ok, "FileVault on");
  if (contains(out, "FileVault is Off")) return reading(SignalStatus::Fail, "FileVault off");
  return unrecognised();
}

SignalReading read_firewall(const ToolOutcome& global_state) {
  if (!global_state) return reading(SignalStatus::NotAssessed, "could not query firewall");
  const std::string& out = global_state->stdout_text;
  if (contains(out, "Firewall is enabled")) return reading(SignalStatus::Ok, "firewall on");
  if (contains(out, "Firewall is disabled")) return reading(SignalStatus::Fail, "firewall off");
  return unrecognised();
}

SignalReading read_antivirus() {
  return reading(SignalStatus::Ok, "built-in protection (XProtect)");
}

SignalReading read_os_patch(const ToolOutcome& last_successful_date, std::int64_t today) {
  // Unlike the other readers, this one also treats a non-zero exit as unavailable.
  if (!last_successful_date || !last_successful_date->success) {
    return reading(SignalStatus::NotAssessed, "update date unavailable");
  }
  const auto updated = leading_date(last_successful_date->stdout_text);
  if (!updated) return unrecognised();
  // Both are day counts well inside 64 bits (32-bit years), so this cannot
  // overflow.
  const std::int64_t days = today - *updated;
  // A date after today reads as recent. Otherwise 0 to 30 days is Ok, 31 to 90 is Warn and
  // anything more is Fail, so 45 gives Warn "45d since last update".
  if (days < 0) return reading(SignalStatus::Ok, "updated recently");
  if (days <= 30) return reading(SignalStatus::Ok, fmt::format("updated {}d ago", days));
  if (days <= 90) return reading(SignalStatus::Warn, fmt::format("{}d since last update", days));
  return reading(SignalStatus::Fail, fmt::format("{}d since last update", days));
}

SignalReading read_screen_lock(const ToolOutcome& screen_lock_status) {
  if (!screen_lock_status) return reading(SignalStatus::NotAssessed, "could not read lock setting");
  // Lower-casing makes the matches ignore case. The checks run in order, so "is off" wins before
  // "immediate" or a delay is looked at.
  const std::string text = modules::lower_unicode(screen_lock_status->stderr_text);
  if (!contains(text, "screenlock")) return unrecognised();
  if (contains(text, "is off")) return reading(SignalStatus::Fail, "no password after sleep");
  if (contains(text, "immediate")) return reading(SignalStatus::Ok, "locks immediately");
  static constexpr std::string_view kDelay = "delay is";
  const auto at = text.find(kDelay);
  if (at == std::string::npos) return unrecognised();
  // The first word after "delay is" must be bare digits. "delay is 300 seconds" gives "locks 5 min
  // after sleep", and 90 gives 1 min because minutes are whole. 45 gives "locks 45s after sleep".
  const auto seconds = parse_number<std::uint64_t>(
      modules::first_word(std::string_view(text).substr(at + kDelay.size())), false);
  if (!seconds) return unrecognised();
  if (*seconds < 60)
    return reading(SignalStatus::Ok, fmt::format("locks {}s after sleep", *seconds));
  return reading(SignalStatus::Ok, fmt::format("locks {} min after sleep", *seconds / 60));
}

}  // namespace tandrel::managed
