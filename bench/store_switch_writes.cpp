// The store writes of one switch once every baseline exists: the current
// mode and one switch-log row. Measured next to two bare prepared INSERT
// statements on the same connection and file, the floor of what SQLite
// itself costs.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "store/profile_store.hpp"
#include "support/run_length.hpp"
#include "temp_folder.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 5 s");

using tandrel::Mode;
using tandrel::store::ProfileStore;

// A store on a fresh file in a temporary directory, with the raw handle of
// its connection kept for the floor.
class BenchStore {
 public:
  BenchStore() {
    dir_ = tandrel::bench::make_temp_folder("tandrel-bench");
    const std::string path = (dir_ / "tandrel.db").string();
    if (sqlite3_open_v2(path.c_str(), &raw_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::abort();
    }
    auto store = ProfileStore::from_connection(raw_);
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().message().c_str());
      std::abort();
    }
    store_.emplace(std::move(*store));
  }
  ~BenchStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  ProfileStore& store() { return *store_; }
  sqlite3* raw() { return raw_; }

 private:
  std::filesystem::path dir_;
  sqlite3* raw_ = nullptr;
  std::optional<ProfileStore> store_;
};

void BM_StoreSwitchWrites(benchmark::State& state) {
  BenchStore bench;
  Mode to = Mode::Work;
  for (auto _ : state) {
    const Mode from = tandrel::other_mode(to);
    if (!bench.store().set_current_mode(to)) state.SkipWithError("set_current_mode failed");
    if (!bench.store().log_switch(from, to, "ok", std::nullopt)) {
      state.SkipWithError("log_switch failed");
    }
    to = from;
  }
}
BENCHMARK(BM_StoreSwitchWrites);

// The floor: the same two rows through statements prepared once, with the
// time text computed up front.
void BM_BareSqliteInserts(benchmark::State& state) {
  BenchStore bench;
  sqlite3_stmt* meta = nullptr;
  sqlite3_stmt* log = nullptr;
  if (sqlite3_prepare_v2(bench.raw(),
                         "INSERT INTO app_meta(key, value) VALUES(?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &meta, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(bench.raw(),
                         "INSERT INTO switch_log(from_mode, to_mode, status, detail, at) "
                         "VALUES(?1, ?2, ?3, NULL, ?4)",
                         -1, &log, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(bench.raw()));
    return;
  }
  const char* modes[] = {"work", "personal"};
  const char* at = "2024-01-01T00:00:00.123456789Z";
  std::size_t i = 0;
  for (auto _ : state) {
    const char* to = modes[i & 1];
    const char* from = modes[(i + 1) & 1];
    sqlite3_bind_text(meta, 1, "current_mode", -1, SQLITE_STATIC);
    sqlite3_bind_text(meta, 2, to, -1, SQLITE_STATIC);
    if (sqlite3_step(meta) != SQLITE_DONE) state.SkipWithError("meta insert failed");
    sqlite3_reset(meta);
    sqlite3_bind_text(log, 1, from, -1, SQLITE_STATIC);
    sqlite3_bind_text(log, 2, to, -1, SQLITE_STATIC);
    sqlite3_bind_text(log, 3, "ok", -1, SQLITE_STATIC);
    sqlite3_bind_text(log, 4, at, -1, SQLITE_STATIC);
    if (sqlite3_step(log) != SQLITE_DONE) state.SkipWithError("log insert failed");
    sqlite3_reset(log);
    ++i;
  }
  sqlite3_finalize(meta);
  sqlite3_finalize(log);
}
BENCHMARK(BM_BareSqliteInserts);

}  // namespace

BENCHMARK_MAIN();
