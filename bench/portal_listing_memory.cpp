// The memory `tandrel-portal evidence DIR` takes over a large database:
// the listing streams its rows, so its peak must not grow with what is
// stored. Builds a database of TANDREL_BENCH_DB_MB (default 500) MB of
// evidence reports once, then runs the built program over it, its output
// thrown away, and reports the child's peak resident memory.
//
// The program is the tandrel-portal beside this benchmark's folder, or
// TANDREL_PORTAL_PROGRAM.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/store/portal_db.hpp"
#include "support/run_length.hpp"
#include "temp_folder.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 20 s");

namespace fs = std::filesystem;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

fs::path portal_program() {
  if (const char* program = std::getenv("TANDREL_PORTAL_PROGRAM")) return program;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tandrel-portal";
}

// A report as a device sends it, with the posture readings that make up
// most of a real one.
std::string report(std::uint64_t i) {
  std::string text =
      R"({"enrolment_id":"td_bench)" + std::to_string(i % 5000) +
      R"(","org_id":"acme","agent_version":"0.1.0","sent_at":"2026-12-17T01:00:00Z",)"
      R"("posture":[)";
  for (int p = 0; p < 12; ++p) {
    if (p > 0) text += ',';
    text += R"({"name":"check_)" + std::to_string(p) +
            R"(","status":"ok","detail":"read from the system settings of this machine",)"
            R"("read_at":"2026-12-17T00:59:)" +
            std::to_string(10 + p) + R"(Z"})";
  }
  text += R"(],"attestations":[{"id":"aup","acknowledged_at":"2026-12-01T09:00:00Z"}],)"
          R"("comms_receipts":[],"offboarding":null})";
  return text;
}

// The folder holding the database, made once per run.
class LargeDatabase {
 public:
  LargeDatabase() {
    dir_ = tandrel::bench::make_temp_folder("tandrel-listing-bench");
    // The portal makes its own schema; the rows then go in one transaction.
    if (!tandrel::portal::PortalDb::open(dir_)) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open((dir_ / tandrel::portal::PortalDb::kFileName).c_str(), &db) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO evidence (received_at, remote, pubkey, org_id, enrolment_id, "
                       "payload, signature) VALUES ('2026-12-17T01:00:00Z', '10.1.2.3', ?1, "
                       "'acme', ?2, ?3, ?4)",
                       -1, &insert, nullptr);
    const std::uint64_t target = env_number("TANDREL_BENCH_DB_MB", 500) * 1000 * 1000;
    // Checked at each checkpoint, when the rows are in the file itself.
    for (std::uint64_t i = 0; file_size() < target; ++i) {
      const std::string key = "K" + std::to_string(i % 5000) + std::string(40, 'k');
      const std::string enrolment = "td_bench" + std::to_string(i % 5000);
      const std::string payload = report(i);
      const std::string signature = std::to_string(i) + std::string(80, 's');
      sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, enrolment.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, payload.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, signature.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
      ++rows_;
      if (rows_ % 10000 == 0) {
        sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); BEGIN", nullptr, nullptr,
                     nullptr);
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~LargeDatabase() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  std::uint64_t rows() const { return rows_; }
  std::uint64_t file_size() const {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / tandrel::portal::PortalDb::kFileName, ec);
    return ec ? 0 : size;
  }

 private:
  fs::path dir_;
  std::uint64_t rows_ = 0;
};

// Runs the program with its output thrown away; its peak resident memory
// in KiB, or -1.
long peak_kib_of(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

void BM_EvidenceListingPeakMemory(benchmark::State& state) {
  static LargeDatabase database;
  const std::string program = portal_program().string();
  long peak = -1;
  for (auto _ : state) {
    peak = peak_kib_of({program, "evidence", database.dir().string()});
    if (peak < 0) {
      state.SkipWithError("the listing did not run to its end");
      return;
    }
  }
  state.counters["database_MB"] = static_cast<double>(database.file_size()) / 1e6;
  state.counters["reports"] = static_cast<double>(database.rows());
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_EvidenceListingPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
