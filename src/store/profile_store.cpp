/*
 * Owns one SQLite connection together with the statement cache that prepares every statement on
 * it, and provides the `app_meta` key/value settings and a generic statement runner that the other
 * store files build on. `open` creates the database file private, opens the connection and hands
 * it to `from_connection`, which wraps it in a store and runs `prepare_connection`. The cache must
 * be destroyed before the connection closes, and a moved-from store holds neither, so its
 * destructor does nothing.
 */
#include "store/profile_store.hpp"

#include <sqlite3.h>

#include "store/database_files.hpp"
#include "store/schema.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

constexpr const char* kMetaGet = "SELECT value FROM app_meta WHERE key = ?1";
constexpr const char* kMetaSet =
    "INSERT INTO app_meta(key, value) VALUES(?1, ?2)\n"
    "  ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// True only when the path starts with "file:"; `rfind` from position 0 tests just the prefix.
bool is_uri(const std::string& path) {
  return path.rfind("file:", 0) == 0;
}

}  // namespace

ProfileStore::ProfileStore(sqlite3* connection)
    : db_(connection), statements_(std::make_unique<detail::StatementCache>(connection)) {}

ProfileStore::ProfileStore(ProfileStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

ProfileStore& ProfileStore::operator=(ProfileStore&& other) noexcept {
  if (this != &other) {
    // The current connection moves into `old`, whose destructor closes it when this block ends, so
    // assignment never leaks the replaced connection.
    ProfileStore old(std::move(*this));
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

ProfileStore::~ProfileStore() {
  close();
}

void ProfileStore::close() {
  statements_.reset();  // statements must be finalised before the close
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<ProfileStore> ProfileStore::open(const std::string& path) {
  // `c_str()` would end the path at the first NUL, so SQLite would open a different file than the
  // one named.
  if (path.find('\0') != std::string::npos) {
    return fail(TandrelError::storage(SQLITE_CANTOPEN, "path contains a NUL byte"));
  }
  // The file is created private before SQLite sees it: SQLite would create
  // it with 0644, and its -wal/-shm files take the database file's mode.
  if (!path.empty() && path != ":memory:" && !is_uri(path)) {
    // Runs only for plain paths: an empty path (a temporary database), ":memory:" and URIs have no
    // file to create here.
    if (Status s = detail::create_private_file(path); !s) return fail(s.error());
  }
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // Even on failure SQLite may hand back a handle, so the error is read from it first and the
  // handle is closed afterwards.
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
  // From here the store owns the connection, so any early return closes it through the destructor.
  ProfileStore store(connection);  // closes the connection if preparing fails
  if (Status s = prepare_connection(connection, *store.statements_); !s) return fail(s.error());
  return store;
}

// ---- key/value settings (the connection's own; every feature keeps its values here) ----

Result<std::optional<std::string>> ProfileStore::meta_get(std::string_view key) {
  auto st = statements_->prepare(kMetaGet);
  if (!st) return fail(st.error());
  if (Status s = st->bind({key}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A key without a row gives none rather than an error.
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

// ---- statements of other subsystems ----

Result<std::int64_t> ProfileStore::execute(ConstantSql sql,
                                           std::initializer_list<SqlParam> params) {
  auto st = statements_->prepare(sql.text());
  if (!st) return fail(st.error());
  if (Status s = st->bind(params); !s) return fail(s.error());
  if (Status s = st->run(); !s) return fail(s.error());
  // `sqlite3_changes64` reports the most recent INSERT, UPDATE or DELETE on this connection, so
  // for any other kind of statement it repeats an earlier count.
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

}  // namespace tandrel::store
