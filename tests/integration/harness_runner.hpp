#pragma once
// Runs a built program (the harness, sqlite3) as a child with exactly the
// environment given, for the integration tests.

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

#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with exactly this environment; its output goes through
// files in dir. Killed after two minutes.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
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
inline void pass_through(std::vector<std::string>& env, const char* name) {
  if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
}

// Runs the built tandrel-harness with exactly this environment plus the
// sanitizer settings.
inline ProgramRun run_harness_with_env(const std::vector<std::string>& args,
                                       std::vector<std::string> env, const fs::path& run_dir) {
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  if (build_dir == nullptr) {
    ADD_FAILURE() << "TANDREL_BUILD_DIR is not set";
    return {};
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    pass_through(env, name);
  }
  return run_program((fs::path(build_dir) / "tools" / "tandrel-harness").string(), args, env,
                     run_dir);
}

// Runs the built tandrel-harness with HOME, PATH (only the fakes) and
// TANDREL_SYSROOT set and nothing else but the sanitizer settings.
inline ProgramRun run_harness(const std::vector<std::string>& args, const fs::path& home,
                              const fs::path& bin, const fs::path& sysroot,
                              const fs::path& run_dir) {
  return run_harness_with_env(
      args,
      {"HOME=" + home.string(), "PATH=" + bin.string(), "TANDREL_SYSROOT=" + sysroot.string()},
      run_dir);
}

// A machine in a temp dir: HOME, a sysroot with an etc folder, recording
// fakes of the macOS tools (and nothing else) on PATH.
class HarnessMachine {
 public:
  HarnessMachine() : fakes_(dir_ / "fakes") {
    fs::create_directories(home());
    fs::create_directories(sysroot() / "etc");
    fs::create_directories(dir_ / "runs");
    for (const char* tool : {"defaults", "osascript", "scutil", "lpstat", "lpoptions"}) {
      fakes_.add(tool);
    }
    fakes_.add_at("killall", sysroot() / "usr/bin/killall");
    fakes_.add_at("open", sysroot() / "usr/bin/open");
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path sysroot() const { return dir_ / "root"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path cache() const { return dir_ / "cache"; }
  const fs::path& path() const { return dir_.path(); }
  FakeTools& fakes() { return fakes_; }

  // The environment harness() runs with, sanitizer settings included.
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"HOME=" + home().string(), "PATH=" + fakes_.bin_dir().string(),
                                    "TANDREL_SYSROOT=" + sysroot().string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      pass_through(env, name);
    }
    return env;
  }

  // tandrel-harness --data-dir DATA --cache-dir CACHE ARGS...
  ProgramRun harness(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--data-dir", data().string(), "--cache-dir", cache().string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_harness(all, home(), fakes_.bin_dir(), sysroot(), dir_ / "runs");
  }

  // The rows of a query on the harness's database, as sqlite3 prints them.
  ProgramRun sql(const std::string& query) {
    return run_program("sqlite3", {(data() / "tandrel.db").string(), query}, {"PATH=/usr/bin:/bin"},
                       dir_ / "runs");
  }

 private:
  TempDir dir_;
  FakeTools fakes_;
};

}  // namespace tandrel::test
