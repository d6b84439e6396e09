#include "store/schema.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/log.hpp"
#include "store/database_files.hpp"

namespace tandrel::store::detail {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::profile::store";

constexpr std::int64_t kSchemaVersion = 1;

// How long a statement waits for another connection's lock before failing
// with "database is locked".
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(10);

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS app_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS profiles (
  mode TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  config TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS module_states (
  module TEXT NOT NULL,
  scope TEXT NOT NULL,
  data TEXT NOT NULL,
  captured_at TEXT NOT NULL,
  PRIMARY KEY (module, scope)
);
CREATE TABLE IF NOT EXISTS switch_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_mode TEXT,
  to_mode TEXT NOT NULL,
  status TEXT NOT NULL,
  detail TEXT,
  at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS evidence_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  envelope TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS attestation_acks (
  id TEXT PRIMARY KEY,
  acknowledged_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS comms_receipts (
  id TEXT PRIMARY KEY,
  read_at INTEGER NOT NULL,
  acknowledged INTEGER NOT NULL DEFAULT 0
);)";

constexpr const char* kReadVersion =
    "SELECT CAST(value AS INTEGER) FROM app_meta WHERE key = 'schema_version'";
constexpr const char* kWriteVersion =
    "INSERT INTO app_meta(key, value) VALUES('schema_version', ?1)\n"
    "  ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// Runs a statement that may answer with a row (PRAGMA journal_mode does).
Status run_once(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(storage_error(db, rc));
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  Status result;
  if (rc != SQLITE_DONE) result = fail(storage_error(db, rc));
  sqlite3_finalize(stmt);
  return result;
}

Status run_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  TandrelError e = TandrelError::storage(rc, message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return fail(std::move(e));
}

// The stored version as SQLite's CAST reads it (a text that is not a number
// reads as 0); none without a row.
Result<std::optional<std::int64_t>> read_schema_version(StatementCache& statements) {
  auto st = statements.prepare(kReadVersion);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto version = st->integer(0);
  if (!version) return fail(version.error());
  return std::optional<std::int64_t>(*version);
}

}  // namespace

Status prepare_connection(sqlite3* db, StatementCache& statements) {
  // Another process (a second instance starting, a backup tool) may hold a
  // write lock for a moment; without a wait, a switch would fail after its
  // modules already changed the desktop.
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // Companion files left by an earlier run may carry a wider mode.
  if (const char* file = sqlite3_db_filename(db, "main"); file != nullptr && *file != '\0') {
    if (Status s = restrict_database_files(file); !s) return s;
  }
  if (Status s = run_once(db, "PRAGMA journal_mode = WAL"); !s) return s;
  if (Status s = run_once(db, "PRAGMA foreign_keys = ON"); !s) return s;
  if (Status s = run_batch(db, kSchema); !s) return s;
  auto version = read_schema_version(statements);
  if (!version) return fail(version.error());
  if (!*version || **version <= 0) {
    auto st = statements.prepare(kWriteVersion);
    if (!st) return fail(st.error());
    if (Status s = st->bind({"1"}); !s) return s;
    return st->run();
  }
  if (**version == kSchemaVersion) return {};
  log::error(kTarget, "database schema version is newer than this program supports",
             {{"version", fmt::format("{}", **version)},
              {"supported", fmt::format("{}", kSchemaVersion)}});
  return fail(TandrelError::storage(SQLITE_ERROR, "Query is not read-only"));
}

}  // namespace tandrel::store::detail
