/*
 * Tests the network module at three levels. plan_vpn is checked as a pure function, and the
 * NetSnapshot payload through JSON writing and reading. The whole module runs against fake lpstat,
 * lpoptions, scutil and defaults executables placed first on PATH. The fake defaults is a shell
 * script that keeps the recorded VPN name in one state file, so tests can set or inspect that
 * record directly. apply leaves VPN work to background workers, so tests wait for them before
 * checking the fakes' recorded calls. The fixture's destructor waits again.
 */
#include "modules/network.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/log.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

using namespace std::chrono_literals;
using test::Calls;
using test::FakeAnswer;

// VpnPlan pairs the VPN to stop with the VPN to start. A recorded VPN is stopped only when
// something different is wanted or nothing is wanted, and names compare case-sensitively.
TEST(PlanVpn, StopsOnlyTheRecordedVpnAndOnlyWhenAnotherIsWanted) {
  using O = std::optional<std::string>;
  struct Case {
    O recorded, wanted;
    VpnPlan plan;
  };
  const Case cases[] = {
      {{}, {}, {}},   {{}, "W", {{}, "W"}},   {"R", {}, {"R", {}}},
      {"R", "R", {}}, {"R", "W", {"R", "W"}}, {"vpn", "VPN", {"vpn", "VPN"}},  // case matters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_vpn(c.recorded, c.wanted), c.plan)
        << c.recorded.value_or("-") << " / " << c.wanted.value_or("-");
  }
}

// Writing emits all three keys, nulls included. Reading accepts an object where missing keys stay
// empty and unknown ones are ignored, or a three-element array in field order. proxy_enable must
// fit an unsigned 32-bit value.
TEST(NetSnapshotPayload, WritesEveryKeyAndReadsObjectOrThreeElementArray) {
  const NetSnapshot s{"HP", std::nullopt, std::nullopt};
  const auto state = switching::make_module_state("network", s);
  ASSERT_TRUE(state);
  EXPECT_EQ(json::dump_value(state->data),
            R"({"default_printer":"HP","proxy_enable":null,"proxy_server":null})");

  struct Case {
    const char* data;
    std::optional<NetSnapshot> read;  // nullopt: the error below
    const char* error;
  };
  const Case cases[] = {
      {R"({"default_printer":"P","extra":[1]})", NetSnapshot{"P", {}, {}}, ""},
      {R"({})", NetSnapshot{}, ""},
      {R"(["P",1,"proxy:80"])", NetSnapshot{"P", 1u, "proxy:80"}, ""},
      {R"([null,null,null])", NetSnapshot{}, ""},
      {R"(["P"])", {}, "invalid length 1, expected struct NetSnapshot with 3 elements"},
      {R"([null,null,null,null])", {}, "invalid length 4, expected fewer elements in array"},
      {R"(5)", {}, "invalid type: integer `5`, expected struct NetSnapshot"},
      {R"({"default_printer":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"proxy_enable":-1})", {}, "invalid value: integer `-1`, expected u32"},
      {R"({"proxy_enable":4294967296})", {}, "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto value = json::parse_value(c.data);
    ASSERT_TRUE(value) << c.data;
    const auto read = switching::payload<NetSnapshot>(ModuleState{"network", *value});
    if (c.read) {
      ASSERT_TRUE(read) << c.data << ": " << read.error().message();
      EXPECT_EQ(*read, *c.read) << c.data;
    } else {
      ASSERT_FALSE(read) << c.data;
      EXPECT_EQ(read.error().kind(), ErrorKind::Serialization);
      EXPECT_EQ(read.error().message(), std::string("serialization error: ") + c.error);
    }
  }
}

// The module against fake tools on PATH. `defaults` keeps its one key in a
// file, like the real user-defaults domain, and records its runs through a
// plain recording fake.
class NetworkTest : public ::testing::Test {
 protected:
  // path_ prepends the fakes' bin folder to PATH; it is declared after fakes_, which must exist
  // first.
  NetworkTest() : fakes_(dir_ / "fakes"), path_(test::prepend_path(fakes_.bin_dir())) {
    // By default lpstat names Office_Laser as the default printer.
    fakes_.add("lpstat", {.stdout_text = "system default destination: Office_Laser\n"});
    fakes_.add("lpoptions");
    fakes_.add("scutil");
    // A plain recording fake; the defaults script below calls it first with its own arguments, so
    // every defaults run is recorded.
    fakes_.add("defaults-calls");
    const auto state = (dir_ / "defaults-state").string();
    // read prints the state file or fails with "does not exist", write stores its fourth argument,
    // and delete removes the file or fails when there is none.
    test::write_file(fakes_.bin_dir() / "defaults",
                     "#!/bin/sh\n"
                     "defaults-calls \"$@\"\n"
                     "state='" +
                         state +
                         "'\n"
                         "case \"$1\" in\n"
                         "  read) [ -f \"$state\" ] || { echo 'does not exist' >&2; exit 1; }\n"
                         "        cat \"$state\"; echo ;;\n"
                         "  write) printf '%s' \"$4\" >\"$state\" ;;\n"
                         "  delete) [ -f \"$state\" ] || exit 1; rm -f \"$state\" ;;\n"
                         "esac\n");
    // owner_all includes owner execute, without which the script could not run from PATH.
    std::filesystem::permissions(fakes_.bin_dir() / "defaults", std::filesystem::perms::owner_all);
  }
  // Waits so no worker is still running a fake when the temporary folder goes away.
  ~NetworkTest() override { EXPECT_TRUE(switching::wait_for_workers(20s)); }

  // Each module gets a real process runner, so the fakes on PATH actually run; limit caps each
  // tool run.
  Network module(std::chrono::milliseconds limit = NetworkTools::kDefaultLimit) {
    return Network(NetworkTools(std::make_shared<platform::PosixProcessRunner>(), limit));
  }
  // Writes the state file directly, the same result as an earlier defaults write.
  void record_vpn(const std::string& name) { test::write_file(dir_ / "defaults-state", name); }
  // No state file means no VPN is recorded.
  std::optional<std::string> recorded_vpn() const {
    if (!std::filesystem::exists(dir_ / "defaults-state")) return std::nullopt;
    return test::read_file(dir_ / "defaults-state");
  }
  static Profile with_network(std::optional<NetworkConfig> network) {
    Profile p;
    p.config.network = std::move(network);
    return p;
  }
  // Returns apply's status only after every worker has finished, so call lists and the state file
  // are final when checked.
  Status apply_and_wait(const Network& m, const Profile& p) {
    auto s = m.apply(p);
    EXPECT_TRUE(switching::wait_for_workers(20s));
    return s;
  }

  test::TempDir dir_;
  test::FakeTools fakes_;
  test::ScopedEnv path_;
  log::CaptureSink logs_;
};

// Without a network section, apply starts no worker and runs no tool, and the existing record
// stays.
TEST_F(NetworkTest, NoSectionRunsNoToolAndStartsNoWorker) {
  record_vpn("Corp");
  const auto m = module();
  ASSERT_TRUE(m.apply(with_network(std::nullopt)));
  EXPECT_EQ(switching::live_workers(), 0u);
  EXPECT_TRUE(fakes_.calls("lpoptions").empty());
  EXPECT_TRUE(fakes_.calls("scutil").empty());
  EXPECT_TRUE(fakes_.calls("defaults-calls").empty());
  EXPECT_EQ(recorded_vpn(), "Corp");
}

// Each case applies a printer and checks the lpoptions calls and any warning. A printer failure or
// time-out is only logged, so apply still succeeds.
TEST_F(NetworkTest, PrinterIsSetTrimmedAndItsFailuresAreWarningsOnly) {
  struct Case {
    std::optional<std::string> printer;
    FakeAnswer answer;
    Calls calls;
    const char* warning;  // error field of "set default printer failed", or ""
    // Short only where a hanging tool must be cut off; the others get the
    // real limit so a slow machine never turns them into time-outs.
    std::chrono::milliseconds limit = NetworkTools::kDefaultLimit;
  };
  const Case cases[] = {
      {"  Office Laser\t", {}, {{"-d", "Office Laser"}}, ""},
      {"\u3000 ", {}, {}, ""},
      {std::nullopt, {}, {}, ""},
      {"Gone",
       {.exit_code = 1},
       {{"-d", "Gone"}},
       "module 'network' failed: lpoptions -d failed: exit status: 1"},
      {"Stuck",
       {.sleep = 60s},
       {{"-d", "Stuck"}},
       "module 'network' failed: lpoptions -d failed: timed out",
       1s},
  };
  for (const auto& c : cases) {
    // A new module per case, because the time limit differs by case.
    const auto m = module(c.limit);
    fakes_.clear_calls("lpoptions");
    fakes_.answer("lpoptions", c.answer);
    log::CaptureSink logs;
    ASSERT_TRUE(apply_and_wait(m, with_network(NetworkConfig{{}, c.printer, "ignored:8080"})));
    EXPECT_EQ(fakes_.calls("lpoptions"), c.calls) << c.printer.value_or("-");
    const auto warnings = logs.with_message("set default printer failed");
    // A non-empty expected warning means exactly one warning, carrying the printer and the error
    // text.
    if (*c.warning) {
      ASSERT_EQ(warnings.size(), 1u) << c.printer.value_or("-");
      EXPECT_EQ(log::field(warnings[0], "printer"), *c.printer);
      EXPECT_EQ(log::field(warnings[0], "error"), c.warning);
    } else {
      EXPECT_TRUE(warnings.empty()) << c.printer.value_or("-");
    }
  }
}

// first_run and second_run answer the first and second scutil runs. For example, in "switch A to
// B" scutil stops A and then starts B, and the record becomes B. A failed start drops the record
// and logs "VPN connect failed".
TEST_F(NetworkTest, VpnWorkerStopsOnlyTheRecordedVpnAndKeepsTheRecordInStep) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    std::optional<std::string> vpn_connect;
    FakeAnswer first_run, second_run;  // answers of the scutil runs
    Calls scutil;
    std::optional<std::string> record_after;
    const char* warning;  // "VPN connect failed" / "VPN disconnect failed" / ""
  };
  const Case cases[] = {
      {"start wanted, trimmed",
       {},
       "  Corp VPN ",
       {},
       {},
       {{"--nc", "start", "Corp VPN"}},
       "Corp VPN",
       ""},
      {"same name: nothing", "Corp", " Corp", {}, {}, {}, "Corp", ""},
      {"switch A to B", "A", "B", {}, {}, {{"--nc", "stop", "A"}, {"--nc", "start", "B"}}, "B", ""},
      {"failed start drops record",
       "A",
       "B",
       {},
       {.exit_code = 1},
       {{"--nc", "stop", "A"}, {"--nc", "start", "B"}},
       std::nullopt,
       "VPN connect failed"},
      {"blank wanted stops recorded", "A", " ", {}, {}, {{"--nc", "stop", "A"}}, std::nullopt, ""},
      {"absent wanted, failed stop",
       "A",
       std::nullopt,
       {.exit_code = 2},
       {},
       {{"--nc", "stop", "A"}},
       std::nullopt,
       "VPN disconnect failed"},
      {"nothing recorded or wanted", {}, {}, {}, {}, {}, std::nullopt, ""},
  };
  const auto m = module();
  for (const auto& c : cases) {
    // Each case starts with no record unless it sets one.
    std::filesystem::remove(dir_ / "defaults-state");
    if (c.recorded) record_vpn(*c.recorded);
    fakes_.clear_calls("scutil");
    fakes_.answer_call("scutil", 1, c.first_run);
    fakes_.answer_call("scutil", 2, c.second_run);
    log::CaptureSink logs;
    ASSERT_TRUE(apply_and_wait(m, with_network(NetworkConfig{c.vpn_connect, {}, {}})));
    EXPECT_EQ(fakes_.calls("scutil"), c.scutil) << c.name;
    EXPECT_EQ(recorded_vpn(), c.record_after) << c.name;
    for (const char* w : {"VPN connect failed", "VPN disconnect failed"}) {
      // Exactly the named warning appears once and the other not at all; an empty warning means
      // neither appears.
      EXPECT_EQ(logs.with_message(w).size(), std::string_view(w) == c.warning ? 1u : 0u)
          << c.name << ": " << w;
    }
  }
  // The worker reads the record from the ManagedVpn key in the app.tandrel.desktop domain.
  EXPECT_EQ(fakes_.calls("defaults-calls").front(),
            (std::vector<std::string>{"read", "app.tandrel.desktop", "ManagedVpn"}));
}

TEST_F(NetworkTest, QuickSwitchesReconcileOneAtATimeInSwitchOrder) {
  // The first start is slow; without ordering the second worker would read
  // the record before the first wrote it and leave VPN A running unrecorded.
  fakes_.answer_args("scutil", {"--nc", "start", "A"}, {.sleep = 400ms});
  const auto m = module();
  // Trace: the first job starts A slowly and records A. The second job sees A, stops it, starts B
  // and records B. The other nineteen then find B already recorded and do nothing.
  ASSERT_TRUE(m.apply(with_network(NetworkConfig{"A", {}, {}})));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(m.apply(with_network(NetworkConfig{"B", {}, {}})));
  // The switches' jobs wait in line for one thread, not each on its own.
  EXPECT_EQ(switching::live_workers(), 1u);
  ASSERT_TRUE(switching::wait_for_workers(20s));
  EXPECT_EQ(fakes_.calls("scutil"),
            (Calls{{"--nc", "start", "A"}, {"--nc", "stop", "A"}, {"--nc", "start", "B"}}));
  EXPECT_EQ(recorded_vpn(), "B");
}

// Each case gives lpstat an output and checks the snapshot's printer, then two captures: one into
// an existing section and one into a fresh config.
TEST_F(NetworkTest, SnapshotAndCaptureReadTheDefaultPrinter) {
  struct Case {
    const char* lpstat;
    int exit_code;
    std::optional<std::string> printer;
  };
  const Case cases[] = {
      {"system default destination: Office_Laser\n", 0, "Office_Laser"},
      {"a: b : c\n", 0, "b"},
      {"no system default destination\n", 0, std::nullopt},
      {"system default destination:   \n", 0, std::nullopt},
      {"system default destination: X\n", 1, std::nullopt},
  };
  const auto m = module();
  for (const auto& c : cases) {
    fakes_.answer("lpstat", {.stdout_text = c.lpstat, .exit_code = c.exit_code});
    const auto state = m.snapshot_current();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->module, "network");
    EXPECT_EQ(state->data["default_printer"],
              c.printer ? json::Value(*c.printer) : json::Value(nullptr))
        << c.lpstat;

    ProfileConfig config;
    config.network = NetworkConfig{"Keep", "Old", "x"};
    // Capture keeps vpn_connect, replaces the printer only when one was read, and empties the
    // proxy server.
    ASSERT_TRUE(m.capture_into(config));
    EXPECT_EQ(config.network, (NetworkConfig{"Keep", c.printer.value_or("Old"), ""})) << c.lpstat;

    ProfileConfig fresh;
    ASSERT_TRUE(m.capture_into(fresh));
    EXPECT_EQ(fresh.network, (NetworkConfig{{}, c.printer, ""})) << c.lpstat;
  }
  EXPECT_EQ(fakes_.calls("lpstat").front(), (std::vector<std::string>{"-d"}));
}

// Revert trims " Home " to Home, stops the recorded Corp VPN and clears the record.
TEST_F(NetworkTest, RevertRestoresThePrinterAndStopsTheRecordedVpn) {
  record_vpn("Corp");
  const auto m = module();
  ASSERT_TRUE(m.revert(ModuleState{"network", json::Value{{"default_printer", " Home "},
                                                          {"proxy_enable", nullptr},
                                                          {"proxy_server", nullptr}}}));
  EXPECT_EQ(fakes_.calls("lpoptions"), (Calls{{"-d", "Home"}}));
  EXPECT_EQ(fakes_.calls("scutil"), (Calls{{"--nc", "stop", "Corp"}}));
  EXPECT_EQ(recorded_vpn(), std::nullopt);

  // A null printer only stops the VPN; with nothing recorded nothing runs.
  fakes_.clear_calls("lpoptions");
  fakes_.clear_calls("scutil");
  // The first revert cleared the record, so a null printer leaves scutil with nothing to stop.
  ASSERT_TRUE(m.revert(ModuleState{"network", json::Value{{"default_printer", nullptr}}}));
  EXPECT_TRUE(fakes_.calls("lpoptions").empty());
  EXPECT_TRUE(fakes_.calls("scutil").empty());

  // A non-object payload fails before any tool runs.
  const auto bad = m.revert(ModuleState{"network", json::Value("HP")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "serialization error: invalid type: string \"HP\", expected struct NetSnapshot");
  EXPECT_TRUE(fakes_.calls("lpoptions").empty());
}

// With PATH pointing at a folder that does not exist, each tool fails to start, yet apply succeeds
// with warnings only.
TEST_F(NetworkTest, MissingToolsAreWarningsAndTheModuleStillApplies) {
  test::ScopedEnv empty_path("PATH", (dir_ / "nowhere").string());
  const auto m = module();
  ASSERT_TRUE(apply_and_wait(m, with_network(NetworkConfig{"Corp", "HP", {}})));
  const auto printer = logs_.with_message("set default printer failed");
  ASSERT_EQ(printer.size(), 1u);
  EXPECT_TRUE(log::field(printer[0], "error").starts_with("module 'network' failed: "));
  // No record could be read, so the VPN is started and its start fails.
  EXPECT_EQ(logs_.with_message("VPN connect failed").size(), 1u);
}

}  // namespace
}  // namespace tandrel::modules
