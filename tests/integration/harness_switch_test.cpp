// Drives the built tandrel-harness from outside: a fresh installation is set
// up and switched to Work with every path of the machine in temp dirs.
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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with exactly this environment; its output goes through
// files in dir. Killed after two minutes.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const fs::path& dir) {
  const fs::path out = dir / "stdout", err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ProgramRun run;
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not finish in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

// The sanitizer settings of this test carry over to the harness.
void pass_through(std::vector<std::string>& env, const char* name) {
  if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
}

TEST(HarnessSwitch, SwitchesAFreshInstallationToWorkInsideItsTempDirs) {
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  ASSERT_NE(build_dir, nullptr);
  const std::string harness = fs::path(build_dir) / "tools" / "tandrel-harness";
  ASSERT_TRUE(fs::exists(harness)) << harness;

  TempDir dir;
  const fs::path home = dir / "home", sysroot = dir / "root", data = dir / "data",
                 cache = dir / "cache";
  fs::create_directories(home);
  fs::create_directories(sysroot / "etc");
  fs::create_directories(dir / "sql");
  // The macOS tools the modules run: recording fakes, and nothing else on PATH.
  FakeTools fakes(dir / "fakes");
  for (const char* tool : {"defaults", "osascript", "scutil", "lpstat", "lpoptions"}) {
    fakes.add(tool);
  }
  fakes.add_at("killall", sysroot / "usr/bin/killall");
  fakes.add_at("open", sysroot / "usr/bin/open");
  const std::string real_hosts = slurp("/etc/hosts");

  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=" + fakes.bin_dir().string(),
                                  "TANDREL_SYSROOT=" + sysroot.string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    pass_through(env, name);
  const ProgramRun run = run_program(
      harness, {"--data-dir", data.string(), "--cache-dir", cache.string(), "switch", "work"}, env,
      dir.path());

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_EQ(report.value("from", ""), "personal");
  EXPECT_EQ(report.value("to", ""), "work");
  EXPECT_EQ(report.value("rolled_back", true), false);
  // The nine supported modules, in registry order. Modules still being built
  // may report "failed"; their place in the report is what counts here.
  const std::vector<std::string> expected_ids = {
      "wallpaper",         "theme",      "finder_sidebar",
      "desktop_shortcuts", "web_filter", "network",
      "app_lifecycle",     "browser",    "dock"};
  std::vector<std::string> ids;
  bool any_failed = false;
  for (const auto& outcome : report.value("outcomes", nlohmann::json::array())) {
    ids.push_back(outcome.value("module", ""));
    const std::string status = outcome.value("status", "");
    EXPECT_TRUE(status == "applied" || status == "failed") << outcome.dump();
    any_failed = any_failed || status == "failed";
  }
  EXPECT_EQ(ids, expected_ids);

  const ProgramRun log = run_program(
      "sqlite3",
      {(data / "tandrel.db").string(), "SELECT from_mode, to_mode, status FROM switch_log"},
      {"PATH=/usr/bin:/bin"}, dir / "sql");
  ASSERT_EQ(log.exit_code, 0) << log.err;
  EXPECT_EQ(log.out, std::string("personal|work|") + (any_failed ? "partial" : "ok") + "\n");

  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(slurp("/etc/hosts"), real_hosts);
}

}  // namespace
}  // namespace tandrel::test
