// The posture parsers over recorded tool runs: (stdout, stderr, how the
// tool ended) -> (status, detail).

#include "managed/signal_readers.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace tandrel::managed {
namespace {

using S = SignalStatus;
using platform::ProcessResult;

// 2024-05-31 as days since 1970-01-01.
constexpr std::int64_t kToday = 19874;

// One recorded tool run. By default it started, exited 0 with empty output, and was neither timed
// out nor signalled; cases override only the fields they need.
struct Recorded {
  std::string out{};
  std::string err{};
  std::optional<int> exit_code = 0;
  // Set, together with an empty exit_code, when the tool was ended by a signal.
  std::optional<int> signal = std::nullopt;
  bool timed_out = false;
  // False means the tool could not be started at all.
  bool started = true;
};

// Builds the ToolOutcome the readers take. A tool that never started becomes an io error; any
// other run becomes a ProcessResult carrying both streams and how the tool ended.
ToolOutcome outcome(const Recorded& run) {
  if (!run.started) return tool_outcome(fail(TandrelError::io("No such file or directory")));
  ProcessResult result;
  result.exit_code = run.exit_code;
  result.signal = run.signal;
  result.timed_out = run.timed_out;
  result.stdout_text = run.out;
  result.stderr_text = run.err;
  return tool_outcome(result);
}

struct Case {
  const char* name;
  Recorded run;
  SignalReading expected;
};

// Expected reading; when detail is left out, the reader must give no detail.
SignalReading r(S status, std::optional<std::string> detail = std::nullopt) {
  return {status, std::move(detail)};
}

const Recorded kMissing{.started = false};
// A tool cut off at its limit: SIGKILL, no exit code, timed out. Every reader gives the same
// could-not detail for this as for a tool that never started.
const Recorded kHung{.exit_code = std::nullopt, .signal = SIGKILL, .timed_out = true};

// Runs each case through the reader and names the case on a mismatch; EXPECT lets the remaining
// cases still run.
void expect_cases(const std::vector<Case>& cases,
                  const std::function<SignalReading(const ToolOutcome&)>& read) {
  for (const auto& c : cases) {
    EXPECT_EQ(read(outcome(c.run)), c.expected) << c.name;
  }
}

// Only stdout is searched, and case-sensitively. 'On' wins when both phrases appear. Exit status
// and a terminating signal are ignored. Bytes that are not UTF-8 around the phrase are tolerated,
// but one inside it hides it. Text matching neither phrase gives NotAssessed with no detail, even
// when 4 MiB of other output comes first.
TEST(SignalReaders, DiskEncryption) {
  expect_cases(
      {
          {"missing tool", kMissing, r(S::NotAssessed, "could not query FileVault")},
          {"hung tool cut off", kHung, r(S::NotAssessed, "could not query FileVault")},
          {"on", {.out = "FileVault is On.\n"}, r(S::Ok, "FileVault on")},
          {"off", {.out = "FileVault is Off.\n"}, r(S::Fail, "FileVault off")},
          {"both: on wins",
           {.out = "FileVault is Off.\nFileVault is On.\n"},
           r(S::Ok, "FileVault on")},
          {"exit status ignored",
           {.out = "FileVault is On.", .exit_code = 2},
           r(S::Ok, "FileVault on")},
          {"killed by a signal, output read",
           {.out = "FileVault is Off.", .exit_code = std::nullopt, .signal = SIGTERM},
           r(S::Fail, "FileVault off")},
          {"case-sensitive", {.out = "filevault is on"}, r(S::NotAssessed)},
          {"only stderr", {.err = "FileVault is On."}, r(S::NotAssessed)},
          {"empty", {}, r(S::NotAssessed)},
          {"non-UTF-8 around the text",
           {.out = "\xff\xfe FileVault is On \xc3"},
           r(S::Ok, "FileVault on")},
          {"invalid byte inside the text", {.out = "FileVault is \xffOn"}, r(S::NotAssessed)},
          {"large output, text at the end",
           {.out = std::string(4 << 20, 'x') + "FileVault is Off."},
           r(S::Fail, "FileVault off")},
      },
      read_disk_encryption);
}

// The 'enabled' or 'disabled' phrase decides, with more text allowed after it on the line. Any
// other mode, or the phrase only on stderr, gives NotAssessed.
TEST(SignalReaders, Firewall) {
  expect_cases(
      {
          {"missing tool", kMissing, r(S::NotAssessed, "could not query firewall")},
          {"hung tool cut off", kHung, r(S::NotAssessed, "could not query firewall")},
          {"enabled, more on the line",
           {.out = "Firewall is enabled. (State = 1)\n"},
           r(S::Ok, "firewall on")},
          {"disabled", {.out = "Firewall is disabled. (State = 0)\n"}, r(S::Fail, "firewall off")},
          {"another mode only",
           {.out = "Firewall is blocking all non-essential.\n"},
           r(S::NotAssessed)},
          {"stderr not read", {.err = "Firewall is enabled."}, r(S::NotAssessed)},
      },
      read_firewall);
}

// Takes no tool outcome and reports Ok with this detail.
TEST(SignalReaders, Antivirus) {
  EXPECT_EQ(read_antivirus(), r(S::Ok, "built-in protection (XProtect)"));
}

// Unlike the other readers, a nonzero exit or a signal gives the unavailable detail. After leading
// white space, only the first ten bytes count: they are split on '-' into year, month and day,
// each allowing a leading '+', with extra pieces ignored and impossible dates giving NotAssessed.
// Against kToday, 0 to 30 days is Ok, 31 to 90 is Warn, 91 or more is Fail, and a later date is
// 'updated recently'. For example, '+2024-+5-30' is cut to '+2024-+5-3', which is 3 May, 28 days
// back.
TEST(SignalReaders, OsPatch) {
  // A clean run with only stdout set.
  const auto at = [](std::string out) { return Recorded{.out = std::move(out)}; };
  expect_cases(
      {
          {"missing tool", kMissing, r(S::NotAssessed, "update date unavailable")},
          {"hung tool cut off", kHung, r(S::NotAssessed, "update date unavailable")},
          {"key missing: exit 1",
           {.out = "2024-05-31 10:11:12 +0000\n", .exit_code = 1},
           r(S::NotAssessed, "update date unavailable")},
          {"killed by a signal",
           {.out = "2024-05-31 10:11:12 +0000\n", .exit_code = std::nullopt, .signal = SIGSEGV},
           r(S::NotAssessed, "update date unavailable")},
          {"today", at("2024-05-31 23:59:59 +0000\n"), r(S::Ok, "updated 0d ago")},
          {"30 days", at("2024-05-01 00:00:00 +0000\n"), r(S::Ok, "updated 30d ago")},
          {"31 days", at("2024-04-30 10:11:12 +0000\n"), r(S::Warn, "31d since last update")},
          {"90 days", at("2024-03-02 10:11:12 +0000\n"), r(S::Warn, "90d since last update")},
          {"91 days", at("2024-03-01 10:11:12 +0000\n"), r(S::Fail, "91d since last update")},
          {"leap day", at("2024-02-29"), r(S::Fail, "92d since last update")},
          {"long ago", at("1969-12-31"), r(S::Fail, "19875d since last update")},
          {"future", at("2024-06-01 00:00:00 +0000\n"), r(S::Ok, "updated recently")},
          {"first 10 bytes only", at("2024-05-02T10:11:12"), r(S::Ok, "updated 29d ago")},
          {"leading white space", at(" \t\n2024-05-30 x"), r(S::Ok, "updated 1d ago")},
          {"leading Unicode white space", at("\u00a0\u30002024-05-30"), r(S::Ok, "updated 1d ago")},
          {"plus signs", at("+2024-+5-30"), r(S::Ok, "updated 28d ago")},  // "+2024-+5-3"
          {"extra pieces ignored", at("2024-5-1-9x"), r(S::Ok, "updated 30d ago")},
          {"invalid byte after the date", at("2024-05-30\xff"), r(S::Ok, "updated 1d ago")},
          {"month 13", at("2024-13-02"), r(S::NotAssessed)},
          {"month 0", at("2024-00-02"), r(S::NotAssessed)},
          {"no such day", at("2023-02-29"), r(S::NotAssessed)},
          {"day 31 in April", at("2024-04-31"), r(S::NotAssessed)},
          {"word too short", at("2024-5-2 10:11:12"), r(S::NotAssessed)},
          {"tenth byte inside a character", at("2024-05-3\u00e9"), r(S::NotAssessed)},
          {"minus on the month", at("2024--5-30"), r(S::NotAssessed)},
          {"too few pieces", at("2024053100"), r(S::NotAssessed)},
          {"invalid byte first",
           at("\xff"
              "2024-05-30"),
           r(S::NotAssessed)},
          {"empty", at(""), r(S::NotAssessed)},
          {"white space only", at(" \n"), r(S::NotAssessed)},
      },
      [](const ToolOutcome& o) { return read_os_patch(o, kToday); });
}

// Only stderr is read, case is ignored, and exit status is ignored. Text with the screenLock word
// and 'is off' anywhere is Fail, even after a delay. Otherwise 'immediate' or the first 'delay is'
// number decides. Below 60 s the delay shows as seconds; from 60 s it shows as whole minutes
// rounded down, e.g. 90 gives 1 min and 18446744073709551615 gives 307445734561825860 min. One
// more than that overflows and gives NotAssessed, as do a negative number, no number, or a number
// joined to a unit.
TEST(SignalReaders, ScreenLock) {
  // A run with only stderr set.
  const auto err = [](std::string text) { return Recorded{.err = std::move(text)}; };
  expect_cases(
      {
          {"missing tool", kMissing, r(S::NotAssessed, "could not read lock setting")},
          {"hung tool cut off", kHung, r(S::NotAssessed, "could not read lock setting")},
          {"off", err("screenLock is off\n"), r(S::Fail, "no password after sleep")},
          {"immediate", err("screenLock is immediate\n"), r(S::Ok, "locks immediately")},
          {"300 s", err("screenLock delay is 300 seconds\n"), r(S::Ok, "locks 5 min after sleep")},
          {"59 s", err("screenLock delay is 59 seconds"), r(S::Ok, "locks 59s after sleep")},
          {"60 s", err("screenLock delay is 60 seconds"), r(S::Ok, "locks 1 min after sleep")},
          {"90 s", err("screenLock delay is 90 seconds"), r(S::Ok, "locks 1 min after sleep")},
          {"plus sign", err("screenLock delay is +30 seconds"), r(S::Ok, "locks 30s after sleep")},
          {"largest number", err("screenLock delay is 18446744073709551615"),
           r(S::Ok, "locks 307445734561825860 min after sleep")},
          {"upper case", err("SCREENLOCK DELAY IS 5 SECONDS"), r(S::Ok, "locks 5s after sleep")},
          {"first delay counts", err("screenLock delay is 5 s; delay is 600"),
           r(S::Ok, "locks 5s after sleep")},
          {"no space before number", err("screenLock delay is\u00a0\u00a07"),
           r(S::Ok, "locks 7s after sleep")},
          {"is off anywhere", err("delay is 5. screenLock set. Display is off"),
           r(S::Fail, "no password after sleep")},
          {"negative", err("screenLock delay is -5 seconds"), r(S::NotAssessed)},
          {"no number", err("screenLock delay is"), r(S::NotAssessed)},
          {"number with unit", err("screenLock delay is 5s"), r(S::NotAssessed)},
          {"overflow", err("screenLock delay is 18446744073709551616"), r(S::NotAssessed)},
          {"no screenlock word", err("lock is off\n"), r(S::NotAssessed)},
          {"stdout not read", {.out = "screenLock is off\n"}, r(S::NotAssessed)},
          {"exit status ignored",
           {.err = "screenLock is immediate", .exit_code = 1},
           r(S::Ok, "locks immediately")},
          {"non-UTF-8", err("\xff screenLock \xfe is off"), r(S::Fail, "no password after sleep")},
          {"large output", err(std::string(1 << 20, 'a') + " screenLock delay is 120"),
           r(S::Ok, "locks 2 min after sleep")},
      },
      read_screen_lock);
}

}  // namespace
}  // namespace tandrel::managed
