// Posture scans through the real process runner, with fake tools on PATH
// and the firewall tool under a sysroot.

#include "managed/signals.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "platform/linux/posix_process_runner.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::managed {
namespace {

using namespace std::chrono_literals;
using S = SignalStatus;
using test::Calls;
using test::FakeAnswer;

constexpr const char* kFirewallTool = "/usr/libexec/ApplicationFirewall/socketfilterfw";
// 2024-05-31T12:00:00.5Z
constexpr Instant kNoon{1717156800, 500000000};

// Every scan reads this one instant, so all five readings share one read_at.
Clock fixed(Instant at) {
  return [at] { return at; };
}

class SignalScanTest : public ::testing::Test {
 protected:
  // Tools run through the real POSIX runner. The firewall tool is looked up by absolute path under
  // sysroot_, so its fake is placed there.
  SignalScanTest()
      : fakes_(dir_ / "fakes"),
        sysroot_(dir_ / "root"),
        // Nothing but the fakes on PATH: a tool without a fake is missing.
        path_("PATH", fakes_.bin_dir().string()) {
    std::filesystem::create_directories(fakes_.bin_dir());
    tools_.runner = std::make_shared<platform::PosixProcessRunner>();
    tools_.paths = platform::SystemPaths(sysroot_.string());
  }

  // One fake per tool, each answering with a fixed reading: encryption on, firewall off, last
  // update 30 days before kNoon, and a 300 s lock delay.
  void add_all_tools() {
    fakes_.add("fdesetup", {.stdout_text = "FileVault is On.\n"});
    fakes_.add_at("socketfilterfw", sysroot_ / "usr/libexec/ApplicationFirewall/socketfilterfw",
                  {.stdout_text = "Firewall is disabled. (State = 0)\n"});
    fakes_.add("defaults", {.stdout_text = "2024-05-01 08:00:00 +0000\n"});
    fakes_.add("sysadminctl", {.stderr_text = "2024-05-31 screenLock delay is 300 seconds\n"});
  }

  // A fresh registry is built from tools_ on each call, so a changed time limit or fake answer
  // applies to the next scan.
  std::vector<PostureSignal> scan(Clock clock = fixed(kNoon)) {
    return build_signal_registry(tools_).scan(clock);
  }

  // Keeps only status and detail, for tests where names, labels and times are not the point.
  static std::vector<std::pair<S, std::optional<std::string>>> outcomes(
      const std::vector<PostureSignal>& readings) {
    std::vector<std::pair<S, std::optional<std::string>>> out;
    for (const auto& r : readings) out.emplace_back(r.status, r.detail);
    return out;
  }

  test::TempDir dir_;
  test::FakeTools fakes_;
  std::filesystem::path sysroot_;
  test::ScopedEnv path_;
  SignalTools tools_;
};

TEST_F(SignalScanTest, FiveReadingsInOrderWithOneTimeAndFixedArguments) {
  add_all_tools();
  const auto readings = scan();
  const std::vector<PostureSignal> expected = {
      {"disk_encryption_on", "Disk encryption", S::Ok, "FileVault on", "2024-05-31T12:00:00.5Z"},
      {"firewall_enabled", "Firewall", S::Fail, "firewall off", "2024-05-31T12:00:00.5Z"},
      {"antivirus_enabled", "Antivirus", S::Ok, "built-in protection (XProtect)",
       "2024-05-31T12:00:00.5Z"},
      {"os_patch_current", "OS updates", S::Ok, "updated 30d ago", "2024-05-31T12:00:00.5Z"},
      {"screen_autolock_configured", "Screen auto-lock", S::Ok, "locks 5 min after sleep",
       "2024-05-31T12:00:00.5Z"},
  };
  EXPECT_EQ(readings, expected);
  // Each tool is called exactly once, with these fixed arguments.
  EXPECT_EQ(fakes_.calls("fdesetup"), (Calls{{"status"}}));
  EXPECT_EQ(fakes_.calls("socketfilterfw"), (Calls{{"--getglobalstate"}}));
  EXPECT_EQ(
      fakes_.calls("defaults"),
      (Calls{{"read", "/Library/Preferences/com.apple.SoftwareUpdate", "LastSuccessfulDate"}}));
  EXPECT_EQ(fakes_.calls("sysadminctl"), (Calls{{"-screenLock", "status"}}));

  // Status is written in snake case, and a missing detail is written as JSON null, not omitted.
  EXPECT_EQ(
      write_posture_signals({readings[1], {"x", "X", S::NotAssessed, std::nullopt, ""}}),
      R"([{"name":"firewall_enabled","label":"Firewall","status":"fail","detail":"firewall off",)"
      R"("read_at":"2024-05-31T12:00:00.5Z"},)"
      R"({"name":"x","label":"X","status":"not_assessed","detail":null,"read_at":""}])");
}

TEST_F(SignalScanTest, MissingToolsGiveTheirCouldNotDetails) {
  // No fakes at all: not on PATH and nothing under the sysroot. A shell
  // would have turned this into exit 127 with empty output.
  const auto readings = scan();
  // Only antivirus still reads Ok, since it runs no tool.
  EXPECT_EQ(outcomes(readings), (std::vector<std::pair<S, std::optional<std::string>>>{
                                    {S::NotAssessed, "could not query FileVault"},
                                    {S::NotAssessed, "could not query firewall"},
                                    {S::Ok, "built-in protection (XProtect)"},
                                    {S::NotAssessed, "update date unavailable"},
                                    {S::NotAssessed, "could not read lock setting"},
                                }));
}

TEST_F(SignalScanTest, HungToolIsCutOffAndDelaysNothingElse) {
  add_all_tools();
  fakes_.answer("fdesetup", {.stdout_text = "FileVault is On.\n", .sleep = 60s});
  fakes_.answer("sysadminctl", {.stderr_text = "screenLock is immediate\n", .sleep = 60s});
  // Long enough for the quick fakes on a loaded machine (they share the limit).
  tools_.time_limit = 4s;
  const auto started = std::chrono::steady_clock::now();
  const auto readings = scan();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcomes(readings), (std::vector<std::pair<S, std::optional<std::string>>>{
                                    {S::NotAssessed, "could not query FileVault"},
                                    {S::Fail, "firewall off"},
                                    {S::Ok, "built-in protection (XProtect)"},
                                    {S::Ok, "updated 30d ago"},
                                    {S::NotAssessed, "could not read lock setting"},
                                }));
  // Two limits and two quick tools; far below the hung tools' 60 s.
  EXPECT_LT(took, 40s);
}

// A signal does not stop disk encryption reading its output, but the update reader treats it as
// unavailable.
TEST_F(SignalScanTest, ToolKilledBySignalIsReadAsItRan) {
  add_all_tools();
  fakes_.answer("fdesetup", {.stdout_text = "FileVault is Off.\n", .signal = SIGKILL});
  fakes_.answer("defaults", {.stdout_text = "2024-05-31 08:00:00 +0000\n", .signal = SIGTERM});
  const auto readings = scan();
  EXPECT_EQ(readings[0].detail, "FileVault off");
  EXPECT_EQ(readings[3].detail, "update date unavailable");
}

// Both streams of both tools exceed a pipe's capacity, and output bytes that are not UTF-8 do not
// hide the phrases.
TEST_F(SignalScanTest, LargeNonUtf8OutputOnBothStreams) {
  add_all_tools();
  // Over a pipe's capacity on both streams at once: read together, or the
  // tool blocks and the scan hangs.
  const std::string junk(1 << 20, '\xff');
  fakes_.answer("sysadminctl", {.stdout_text = junk + "screenLock is off",
                                .stderr_text = junk + "\xc3 screenLock delay is 45 seconds"});
  fakes_.answer("fdesetup", {.stdout_text = junk + "FileVault is On", .stderr_text = junk});
  const auto readings = scan();
  EXPECT_EQ(readings[0].detail, "FileVault on");
  EXPECT_EQ(readings[4].detail, "locks 45s after sleep");
}

// The day count compares UTC dates. Scanning one second into 1 June puts a 31 May 23:59:59 date
// one day back.
TEST_F(SignalScanTest, DaysCountFromTheUtcDateOfTheScan) {
  fakes_.add("defaults", {.stdout_text = "2024-05-31 23:59:59 +0000\n"});
  // One second after midnight of 1 June: a day later, whatever the hour.
  EXPECT_EQ(scan(fixed({1717200001, 0}))[3].detail, "updated 1d ago");
  // Before 1970 the day is floored, not rounded toward zero.
  fakes_.answer("defaults", {.stdout_text = "1969-12-30\n"});
  // At second -1 the scan date floors to 1969-12-31, one day after the tool's date.
  EXPECT_EQ(scan(fixed({-1, 0}))[3].detail, "updated 1d ago");
}

TEST_F(SignalScanTest, UnwritableTimeGivesEmptyReadAt) {
  // When the scan time cannot be written as text, every reading is still produced, with an empty
  // read_at.
  const auto readings = scan(fixed({253402300800, 0}));  // the year 10000
  ASSERT_EQ(readings.size(), 5u);
  for (const auto& r : readings) EXPECT_EQ(r.read_at, "");
}

// A module that reports itself unsupported; the scan must skip it without reading it.
class Unsupported final : public SignalModule {
 public:
  std::string_view id() const override { return "unsupported"; }
  std::string_view label() const override { return "Unsupported"; }
  bool is_supported() const override { return false; }
  SignalReading read(const Instant&) const override {
    ADD_FAILURE() << "an unsupported signal is never read";
    return {};
  }
};

// Five built-in readings plus the added module still give five, with screen lock last, so the
// unsupported module adds nothing.
TEST(SignalRegistry, UnsupportedSignalGivesNoReading) {
  SignalRegistry registry = build_signal_registry({});
  registry.add(std::make_unique<Unsupported>());
  const auto readings = registry.scan(fixed(kNoon));
  ASSERT_EQ(readings.size(), 5u);
  EXPECT_EQ(readings.back().name, "screen_autolock_configured");
}

// An empty allow list shares every signal. Otherwise only an exact, case-sensitive match shares
// one, with no trimming.
TEST(SignalRegistry, AllowList) {
  EXPECT_TRUE(signal_shared("firewall_enabled", {}));
  EXPECT_TRUE(signal_shared("firewall_enabled", {"x", "firewall_enabled"}));
  EXPECT_FALSE(signal_shared("firewall_enabled", {"Firewall_enabled", " firewall_enabled"}));
}

}  // namespace
}  // namespace tandrel::managed
