#include "store/profile_store.hpp"

#include <sqlite3.h>

#include <chrono>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "json/json.hpp"
#include "store/database_files.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::profile::store";

constexpr std::int64_t kSchemaVersion = 1;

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
constexpr const char* kMetaGet = "SELECT value FROM app_meta WHERE key = ?1";
constexpr const char* kMetaSet =
    "INSERT INTO app_meta(key, value) VALUES(?1, ?2)\n"
    "  ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kGetProfile = "SELECT name, config FROM profiles WHERE mode = ?1";
constexpr const char* kUpsertProfile =
    "INSERT INTO profiles(mode, name, config, updated_at)\n"
    "  VALUES(?1, ?2, ?3, ?4)\n"
    "  ON CONFLICT(mode) DO UPDATE SET\n"
    "    name = excluded.name,\n"
    "    config = excluded.config,\n"
    "    updated_at = excluded.updated_at";
constexpr const char* kGetModuleState =
    "SELECT data FROM module_states WHERE module = ?1 AND scope = ?2";
constexpr const char* kSaveModuleState =
    "INSERT INTO module_states(module, scope, data, captured_at)\n"
    "  VALUES(?1, ?2, ?3, ?4)\n"
    "  ON CONFLICT(module, scope) DO UPDATE SET\n"
    "    data = excluded.data,\n"
    "    captured_at = excluded.captured_at";
constexpr const char* kLogSwitch =
    "INSERT INTO switch_log(from_mode, to_mode, status, detail, at)\n"
    "  VALUES(?1, ?2, ?3, ?4, ?5)";

// How long a statement waits for another connection's lock before failing
// with "database is locked".
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(10);

bool is_uri(const std::string& path) {
  return path.rfind("file:", 0) == 0;
}

// Runs a statement that may answer with a row (PRAGMA journal_mode does).
Status run_once(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(detail::storage_error(db, rc));
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  Status result;
  if (rc != SQLITE_DONE) result = fail(detail::storage_error(db, rc));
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
Result<std::optional<std::int64_t>> read_schema_version(detail::StatementCache& statements) {
  auto st = statements.prepare(kReadVersion);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto version = st->integer(0);
  if (!version) return fail(version.error());
  return std::optional<std::int64_t>(*version);
}

Status prepare_connection(sqlite3* db, detail::StatementCache& statements) {
  // Another process (a second instance starting, a backup tool) may hold a
  // write lock for a moment; without a wait, a switch would fail after its
  // modules already changed the desktop.
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // Companion files left by an earlier run may carry a wider mode.
  if (const char* file = sqlite3_db_filename(db, "main"); file != nullptr && *file != '\0') {
    if (Status s = detail::restrict_database_files(file); !s) return s;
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

}  // namespace

ProfileStore::ProfileStore(sqlite3* connection)
    : db_(connection), statements_(std::make_unique<detail::StatementCache>(connection)) {}

ProfileStore::ProfileStore(ProfileStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

ProfileStore& ProfileStore::operator=(ProfileStore&& other) noexcept {
  if (this != &other) {
    ProfileStore old(std::move(*this));
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

ProfileStore::~ProfileStore() {
  statements_.reset();  // statements must be finalised before the close
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<ProfileStore> ProfileStore::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(TandrelError::storage(SQLITE_CANTOPEN, "path contains a NUL byte"));
  }
  // The file is created private before SQLite sees it: SQLite would create
  // it with 0644, and its -wal/-shm files take the database file's mode.
  if (!path.empty() && path != ":memory:" && !is_uri(path)) {
    if (Status s = detail::create_private_file(path); !s) return fail(s.error());
  }
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    TandrelError e = detail::storage_error(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return from_connection(db);
}

Result<ProfileStore> ProfileStore::from_connection(sqlite3* connection) {
  if (connection == nullptr) {
    return fail(TandrelError::storage(SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE)));
  }
  ProfileStore store(connection);  // closes the connection if preparing fails
  if (Status s = prepare_connection(connection, *store.statements_); !s) return fail(s.error());
  return store;
}

// ---- key/value settings ----

Result<std::optional<std::string>> ProfileStore::meta_get(std::string_view key) {
  auto st = statements_->prepare(kMetaGet);
  if (!st) return fail(st.error());
  if (Status s = st->bind({key}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  auto value = st->text(0);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Status ProfileStore::meta_set(std::string_view key, std::string_view value) {
  auto st = statements_->prepare(kMetaSet);
  if (!st) return fail(st.error());
  if (Status s = st->bind({key, value}); !s) return s;
  return st->run();
}

// ---- profiles and the current mode ----

Result<std::optional<Profile>> ProfileStore::get_profile(Mode mode) {
  auto st = statements_->prepare(kGetProfile);
  if (!st) return fail(st.error());
  if (Status s = st->bind({mode_text(mode)}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Profile>();
  auto name = st->text(0);
  if (!name) return fail(name.error());
  auto config_text = st->text(1);
  if (!config_text) return fail(config_text.error());
  auto config = json::read_profile_config(*config_text);
  if (!config) {
    // The row stays as it is; the user or a later write must replace it.
    TandrelError e = json::to_error(config.error());
    log::warn(kTarget, "stored profile cannot be read",
              {{"mode", std::string(mode_text(mode))}, {"error", e.message()}});
    return fail(std::move(e));
  }
  return std::optional<Profile>(Profile{mode, std::move(*name), std::move(*config)});
}

Result<Profile> ProfileStore::require_profile(Mode mode) {
  auto profile = get_profile(mode);
  if (!profile) return fail(profile.error());
  if (!*profile) return fail(TandrelError::profile_not_found(std::string(mode_text(mode))));
  return std::move(**profile);
}

Result<std::vector<Profile>> ProfileStore::list_profiles() {
  std::vector<Profile> found;
  for (Mode mode : {Mode::Personal, Mode::Work}) {
    auto profile = get_profile(mode);
    if (!profile) return fail(profile.error());
    if (*profile) found.push_back(std::move(**profile));
  }
  return found;
}

Status ProfileStore::upsert_profile(const Profile& profile) {
  const std::string config = json::write_profile_config(profile.config);
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kUpsertProfile);
  if (!st) return fail(st.error());
  if (Status s = st->bind({mode_text(profile.mode), profile.name, config, now}); !s) return s;
  return st->run();
}

Result<std::optional<Mode>> ProfileStore::current_mode() {
  auto stored = meta_get("current_mode");
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<Mode>();
  return mode_from_text(**stored);
}

Status ProfileStore::set_current_mode(Mode mode) {
  return meta_set("current_mode", mode_text(mode));
}

// ---- module states and the switch log ----

Result<std::optional<ModuleState>> ProfileStore::get_module_state(std::string_view module,
                                                                  std::string_view scope) {
  auto st = statements_->prepare(kGetModuleState);
  if (!st) return fail(st.error());
  if (Status s = st->bind({module, scope}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ModuleState>();
  auto data = st->text(0);
  if (!data) return fail(data.error());
  auto value = json::parse_value(*data);
  if (!value) {
    TandrelError e = json::to_error(value.error());
    log::warn(
        kTarget, "stored module state cannot be read",
        {{"module", std::string(module)}, {"scope", std::string(scope)}, {"error", e.message()}});
    return fail(std::move(e));
  }
  return std::optional<ModuleState>(ModuleState{std::string(module), std::move(*value)});
}

Status ProfileStore::save_module_state(std::string_view scope, const ModuleState& state) {
  const std::string data = json::dump_value(state.data);
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kSaveModuleState);
  if (!st) return fail(st.error());
  if (Status s = st->bind({state.module, scope, data, now}); !s) return s;
  return st->run();
}

Status ProfileStore::log_switch(std::optional<Mode> from, Mode to, std::string_view status,
                                std::optional<std::string_view> detail) {
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kLogSwitch);
  if (!st) return fail(st.error());
  Status s = from ? st->bind_text(1, mode_text(*from)) : st->bind_null(1);
  if (s) s = st->bind_text(2, mode_text(to));
  if (s) s = st->bind_text(3, status);
  if (s) s = detail ? st->bind_text(4, *detail) : st->bind_null(4);
  if (s) s = st->bind_text(5, now);
  if (!s) return s;
  return st->run();
}

// ---- statements of other subsystems ----

Result<std::int64_t> ProfileStore::execute(ConstantSql sql,
                                           std::initializer_list<SqlParam> params) {
  auto st = statements_->prepare(sql.text());
  if (!st) return fail(st.error());
  if (Status s = st->bind(params); !s) return fail(s.error());
  if (Status s = st->run(); !s) return fail(s.error());
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

}  // namespace tandrel::store
