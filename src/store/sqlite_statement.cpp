/*
 * Prepares SQL texts once per connection and lends them out as Statement objects that bind
 * parameters, step through rows and read typed columns. StatementCache owns every prepared handle
 * and finalizes it when destroyed. A Statement only borrows a handle; when the Statement goes, it
 * resets the handle and clears its bindings. Each SQLite failure becomes a Storage error built
 * from the result code and, when there is a connection, its current message.
 */
#include "store/sqlite_statement.hpp"

#include <fmt/format.h>

namespace tandrel::store::detail {
namespace {

// Names a column's storage class for column type errors; any code other than the four value types
// reads as Null.
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

TandrelError storage_error(sqlite3* db, int rc) {
  // Without a connection only the generic text for the code is available; a null message becomes
  // an empty text.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return TandrelError::storage(rc, text != nullptr ? text : "");
}

Statement::~Statement() {
  // A moved-from Statement holds no handle and skips this; the handle is never finalized here,
  // because the cache owns it.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Status Statement::bind(std::initializer_list<SqlParam> params) {
  int index = 1;
  for (const SqlParam& p : params) {
    // Any kind other than Text binds as an integer; the first failure stops the loop and leaves
    // earlier parameters bound.
    Status s = p.kind() == SqlParam::Kind::Text ? bind_text(index, p.text())
                                                : bind_integer(index, p.integer());
    if (!s) return s;
    ++index;
  }
  return {};
}

Status Statement::bind_text(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would bind as NULL;
  // the explicit length keeps embedded NUL bytes.
  const char* data = text.data() != nullptr ? text.data() : "";
  // With SQLITE_STATIC SQLite does not copy the text, so the viewed bytes must stay alive until
  // the statement is reset or rebound.
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(storage_error(db_, rc));
  return {};
}

Status Statement::bind_integer(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(storage_error(db_, rc));
  return {};
}

Status Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(storage_error(db_, rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(storage_error(db_, rc));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

TandrelError Statement::column_type_error(int column) {
  const char* name = sqlite3_column_name(stmt_, column);
  return TandrelError::storage(SQLITE_MISMATCH,
                               fmt::format("Invalid column type {} at index: {}, name: {}",
                                           type_name(sqlite3_column_type(stmt_, column)), column,
                                           name != nullptr ? name : ""));
}

Result<std::string> Statement::text(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(column_type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // A null pointer for a column already seen as TEXT means the conversion could not get memory.
  if (data == nullptr) return fail(storage_error(db_, SQLITE_NOMEM));
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::int64_t> Statement::integer(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(column_type_error(column));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StatementCache::~StatementCache() {
  for (auto& entry : cache_) sqlite3_finalize(entry.second);
}

Result<Statement> StatementCache::prepare(const char* sql) {
  for (const auto& entry : cache_) {
    // Entries match by pointer, not by content: the same literal reuses its handle, while an equal
    // text at another address is prepared again.
    if (entry.first == sql) return Statement(db_, entry.second);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return fail(storage_error(db_, rc));
  if (stmt == nullptr) return fail(TandrelError::storage(SQLITE_MISUSE, "no statement provided"));
  // One call runs one statement: text after it would be silently skipped.
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    // Only whitespace and semicolons may follow the first statement: "SELECT 1;\n" passes, "SELECT
    // 1; SELECT 2" fails.
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
      sqlite3_finalize(stmt);
      return fail(TandrelError::storage(SQLITE_MISUSE, "Multiple statements provided"));
    }
  }
  cache_.emplace_back(sql, stmt);
  return Statement(db_, stmt);
}

}  // namespace tandrel::store::detail
