// Drives the built tandrel-harness from outside through the network, app
// lifecycle and browser modules: recording fake tools on PATH and under the
// sysroot, and the workers' effects checked once the harness has exited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/harness_runner.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temporary directory holding the home, run directory, sysroot, the data
// directory and the recording fakes.
class HarnessAppsModules : public ::testing::Test {
 protected:
  // dir_ is declared before fakes_, so it is constructed first and can be used to build fakes_.
  // Swapping the two declarations would read an unbuilt TempDir.
  HarnessAppsModules() : fakes_(dir_ / "fakes") {
    fs::create_directories(home());
    fs::create_directories(dir_ / "run");
    // defaults-calls only records arguments: the hand-written defaults script below calls it on
    // every run, so the calls to defaults can be checked.
    for (const char* tool : {"lpstat", "lpoptions", "scutil", "defaults-calls", "osascript"}) {
      fakes_.add(tool);
    }
    // lpstat reports a system default of Office_Laser no matter what lpoptions is later told. That
    // is why the snapshot below shows Office_Laser.
    fakes_.answer("lpstat", {.stdout_text = "system default destination: Office_Laser\n"});
    // open is placed under the sysroot rather than on PATH.
    fakes_.add_at("open", sysroot() / "usr/bin/open");
    // `defaults` keeps its key in a file, like the user-defaults domain.
    const auto calls = fakes_.bin_dir() / "defaults-calls";
    // The script records its arguments, then keeps one value in vpn_record(). read prints it or
    // exits 1 when none is stored, write stores the fourth argument, and delete removes the file.
    // PATH is reset so that cat, rm and printf resolve to system tools, not to the fakes.
    write_file(fakes_.bin_dir() / "defaults",
               "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "'" +
                   calls.string() +
                   "' \"$@\"\n"
                   "state='" +
                   vpn_record().string() +
                   "'\n"
                   "case \"$1\" in\n"
                   "  read) [ -f \"$state\" ] || exit 1; cat \"$state\"; echo ;;\n"
                   "  write) printf '%s' \"$4\" >\"$state\" ;;\n"
                   "  delete) rm -f \"$state\" ;;\n"
                   "esac\n");
    // owner_all makes the script executable; without it the harness could not run it.
    fs::permissions(fakes_.bin_dir() / "defaults", fs::perms::owner_all);
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path sysroot() const { return dir_ / "root"; }
  fs::path vpn_record() const { return dir_ / "managed-vpn"; }
  fs::path running_apps() const { return home() / ".local/state/tandrel-standin/running-apps"; }

  // Every run gets its own data directory under dir_, placed before the verb.
  ProgramRun harness(const std::vector<std::string>& verb) {
    std::vector<std::string> args = {"--data-dir", (dir_ / "data").string()};
    args.insert(args.end(), verb.begin(), verb.end());
    return run_harness(args, home(), fakes_.bin_dir(), sysroot(), dir_ / "run");
  }
  ProgramRun apply(const std::string& module, const std::string& settings) {
    const auto file = dir_ / (module + ".json");
    write_file(file, settings);
    return harness({"module", module, "apply", file.string()});
  }

  TempDir dir_;
  FakeTools fakes_;
};

// The values are trimmed before use: " Corp VPN " starts "Corp VPN" and " Office " sets "Office".
// defaults is read before it is written, and the record file ends up holding the VPN's name.
TEST_F(HarnessAppsModules, NetworkSetsThePrinterAndItsWorkerStartsAndRecordsTheVpn) {
  const auto run = apply(
      "network",
      R"({"network":{"vpn_connect":" Corp VPN ","default_printer":" Office ","proxy":"p:1"}})");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
  EXPECT_EQ(fakes_.calls("lpoptions"), (Calls{{"-d", "Office"}}));
  EXPECT_EQ(fakes_.calls("scutil"), (Calls{{"--nc", "start", "Corp VPN"}}));
  EXPECT_EQ(fakes_.calls("defaults-calls"),
            (Calls{{"read", "app.tandrel.desktop", "ManagedVpn"},
                   {"write", "app.tandrel.desktop", "ManagedVpn", "Corp VPN"}}));
  EXPECT_EQ(read_file(vpn_record()), "Corp VPN");

  // The next mode wants no VPN: the recorded one is stopped and forgotten.
  fakes_.clear_calls("scutil");
  // Applying an empty network object stops the VPN named in the record and deletes the record, and
  // scutil is started for nothing new.
  ASSERT_EQ(apply("network", R"({"network":{}})").exit_code, 0);
  EXPECT_EQ(fakes_.calls("scutil"), (Calls{{"--nc", "stop", "Corp VPN"}}));
  EXPECT_FALSE(fs::exists(vpn_record()));

  const auto snapshot = harness({"module", "network", "snapshot"});
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  EXPECT_EQ(snapshot.out,
            R"({"default_printer":"Office_Laser","proxy_enable":null,"proxy_server":null})"
            "\n");
}

// running-apps holds one app per line as a name and a bundle id separated by a tab. A third column
// records what the module did to the app.
TEST_F(HarnessAppsModules, AppLifecycleHidesQuitsAndLaunchesOnItsWorker) {
  write_file(running_apps(),
             "Slack\tcom.tinyspeck.slackmacgap\n"
             "Music\tcom.apple.Music\n"
             "Terminal\tcom.apple.Terminal\n");
  // A bare "slack" hides its app, while the object with action close terminates Music; "MUSIC"
  // still matches, so matching ignores case. Terminal is named by no rule and is left as it was.
  const auto run = apply("app_lifecycle", R"({
    "auto_close": ["slack", {"match": "MUSIC", "action": "close"}],
    "auto_launch": ["https://intranet.example", " Mail ", "com.microsoft.Outlook", "-n"],
    "app_launch_delay_ms": 10})");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
  EXPECT_EQ(read_file(running_apps()),
            "Slack\tcom.tinyspeck.slackmacgap\thidden\n"
            "Music\tcom.apple.Music\tterminated\n"
            "Terminal\tcom.apple.Terminal\n");
  // A URL is opened as given, a name is trimmed and passed with -a, and a bundle id is passed with
  // -b. "-n" never reaches open, yet the run still exits 0 with an auto-launch failure on stderr.
  EXPECT_EQ(fakes_.calls("open"),
            (Calls{{"https://intranet.example"}, {"-a", "Mail"}, {"-b", "com.microsoft.Outlook"}}));
  EXPECT_NE(run.err.find("auto-launch failed"), std::string::npos) << run.err;
}

TEST_F(HarnessAppsModules, BrowserOpensTheSelectedProfile) {
  // The Firefox fake sits inside the sysroot's application bundle, and profiles.ini names a
  // profile "work" for it to select.
  fakes_.add_at("firefox", sysroot() / "Applications/Firefox.app/Contents/MacOS/firefox");
  write_file(home() / "Library/Application Support/Firefox/profiles.ini",
             "[Profile0]\nName=work\n");
  const auto run = apply("browser", R"({"browser":{"browser":"firefox","profile":"work"}})");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
  // The browser is not waited for; it records its arguments on its own time.
  for (int i = 0; i < 3000 && fakes_.calls("firefox").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fakes_.calls("firefox"), (Calls{{"-P", "work"}}));
  EXPECT_NE(run.err.find("browser launched"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tandrel::test
