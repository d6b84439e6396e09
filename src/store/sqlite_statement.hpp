#pragma once
// Internal to the store: prepared statements kept for the life of the
// connection, borrowed one operation at a time, with checked binding and
// checked column reads. Every failure carries the database's own text,
// taken right after the failing call.

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "store/profile_store.hpp"

namespace tandrel::store::detail {

// The connection's current error as a Storage error.
TandrelError storage_error(sqlite3* db, int rc);

// A cached statement lent to one operation: it is reset and its bindings
// cleared when the loan ends, so no read stays open between operations.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds the parameters to ?1, ?2, … in order.
  Status bind(std::initializer_list<SqlParam> params);
  Status bind_text(int index, std::string_view text);
  Status bind_integer(int index, std::int64_t value);
  Status bind_null(int index);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();

  // Column reads that refuse what does not convert (NULL, a blob, a text
  // where a number is expected) instead of inventing a value.
  Result<std::string> text(int column);
  Result<std::int64_t> integer(int column);

 private:
  TandrelError column_type_error(int column);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The connection's statements, prepared on first use and kept until the
// store closes.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* connection) : db_(connection) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement of this constant text, prepared on first use. Only
  // compile-time texts reach here, so the cache stays small.
  Result<Statement> prepare(const char* sql);

 private:
  sqlite3* db_;
  std::vector<std::pair<const char*, sqlite3_stmt*>> cache_;
};

}  // namespace tandrel::store::detail
