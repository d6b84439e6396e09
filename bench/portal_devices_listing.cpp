// The time `tandrel-portal devices DIR` takes over 10,000, 40,000 and
// 160,000 enrolments: it must grow linearly with them (per enrolment at most
// 1.5 times the smallest's) and list 160,000 in under 5 seconds. A quarter
// of the enrolments are known only from their evidence, the rest have
// checked in, half of those with a device key too. Each database is built
// once, then the built program lists it into a pipe read here, whose lines
// are counted.
//
// The program is the tandrel-portal beside this benchmark's folder, or
// TANDREL_PORTAL_PROGRAM.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portal/store/portal_db.hpp"
#include "support/run_length.hpp"
#include "temp_folder.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 10 s");

namespace fs = std::filesystem;

fs::path portal_program() {
  if (const char* program = std::getenv("TANDREL_PORTAL_PROGRAM")) return program;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tandrel-portal";
}

void run(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// An enrolment id as devices make them: "td_" and 32 hex digits.
std::string enrolment_id(std::int64_t i) {
  char id[40];
  std::snprintf(id, sizeof id, "td_%016llx%016llx", static_cast<unsigned long long>(i * 7919),
                static_cast<unsigned long long>(i));
  return id;
}

class FleetDatabase {
 public:
  explicit FleetDatabase(std::int64_t enrolments) {
    dir_ = tandrel::bench::make_temp_folder("tandrel-devices-bench");
    // The portal makes its own schema; the rows then go in one transaction.
    if (!tandrel::portal::PortalDb::open(dir_)) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open((dir_ / tandrel::portal::PortalDb::kFileName).c_str(), &db) != SQLITE_OK) {
      std::abort();
    }
    run(db, "BEGIN");
    sqlite3_stmt* checkin = nullptr;
    sqlite3_stmt* key = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO checkins (org_id, enrolment_id, agent_version, platform, "
                       "remote, first_at, last_at, count) VALUES (?1, ?2, '0.1.0', 'macos', "
                       "'10.1.2.3', '2026-12-01T09:00:00Z', '2026-12-17T10:00:00Z', 1500)",
                       -1, &checkin, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO device_keys (org_id, enrolment_id, pubkey, first_id) "
                       "VALUES (?1, ?2, ?3, ?4)",
                       -1, &key, nullptr);
    for (std::int64_t i = 0; i < enrolments; ++i) {
      const std::string org = "org_" + std::to_string(i % 7);
      const std::string id = enrolment_id(i);
      const std::string pubkey =
          std::string(43 - std::to_string(i).size(), 'K') + std::to_string(i) + "=";
      if (i % 4 != 0) {
        sqlite3_bind_text(checkin, 1, org.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(checkin, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(checkin) != SQLITE_DONE) std::abort();
        sqlite3_reset(checkin);
      }
      if (i % 2 == 0) {
        sqlite3_bind_text(key, 1, org.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(key, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(key, 3, pubkey.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(key, 4, i + 1);
        if (sqlite3_step(key) != SQLITE_DONE) std::abort();
        sqlite3_reset(key);
      }
    }
    sqlite3_finalize(checkin);
    sqlite3_finalize(key);
    run(db, "COMMIT");
    run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
  }
  ~FleetDatabase() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Runs the listing into a pipe read here; the lines it printed, or -1 when
// it failed.
long listed_lines(const std::string& program, const fs::path& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string data = dir.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("devices"),
                             const_cast<char*>(data.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  long lines = 0;
  char buffer[1 << 16];
  for (ssize_t got; spawned == 0 && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    lines += std::count(buffer, buffer + got, '\n');
  }
  ::close(fds[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return lines;
}

// The smallest fleet's time per enrolment, which the larger ones are
// compared with (the sizes run smallest first).
double smallest_per_enrolment = 0;

void BM_DevicesListing(benchmark::State& state) {
  const std::int64_t enrolments = state.range(0);
  static std::map<std::int64_t, std::unique_ptr<FleetDatabase>> fleets;
  auto& fleet = fleets[enrolments];
  if (!fleet) fleet = std::make_unique<FleetDatabase>(enrolments);
  const std::string program = portal_program().string();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const long lines = listed_lines(program, fleet->dir());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (lines != enrolments + 1) {
      state.SkipWithError("the listing did not print each enrolment once");
      return;
    }
  }
  const double per_enrolment =
      seconds / static_cast<double>(state.iterations()) / static_cast<double>(enrolments);
  if (smallest_per_enrolment == 0) smallest_per_enrolment = per_enrolment;
  state.counters["enrolments"] = static_cast<double>(enrolments);
  state.counters["us_per_enrolment"] = per_enrolment * 1e6;
  state.counters["vs_smallest"] = per_enrolment / smallest_per_enrolment;
}
BENCHMARK(BM_DevicesListing)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
