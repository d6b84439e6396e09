#pragma once
// A second, plain SQLite connection to a store's file, for tests that seed
// rows the store itself would never write and inspect what it did write.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

namespace tandrel::test {

class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }

  // The first column of the first row as text; none without a row, "<NULL>"
  // for a NULL.
  std::optional<std::string> text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return std::nullopt;
    }
    std::optional<std::string> out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out = p == nullptr ? std::string("<NULL>")
                         : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string meta(const std::string& key) {
    return text("SELECT value FROM app_meta WHERE key = '" + key + "'").value_or("<none>");
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tandrel::test
