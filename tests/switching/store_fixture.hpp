#pragma once
// A real store on a temp file, plus a plain SQLite connection to the same
// file for seeding damaged rows and reading what the store wrote.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "store/profile_store.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {

class StoreFixture {
 public:
  StoreFixture() : path_((dir_.path() / "tandrel.db").string()) {
    auto opened = store::ProfileStore::open(path_);
    if (!opened) ADD_FAILURE() << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  store::ProfileStore& store() { return *store_; }
  // Hands the store over (to a Core); the file stays readable through sql().
  store::ProfileStore take_store() {
    auto s = std::move(*store_);
    store_.reset();
    return s;
  }
  const std::string& path() const { return path_; }

  void seed_profiles() {
    ASSERT_TRUE(store().upsert_profile({Mode::Personal, "Personal", {}}));
    ASSERT_TRUE(store().upsert_profile({Mode::Work, "Work", {}}));
  }

  // Runs one statement on a separate connection.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "");
    }
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // Rows of the query as "col|col|..." lines joined by "\n"; NULL as "<NULL>".
  std::string rows(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!out.empty()) out += '\n';
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          if (i) out += '|';
          const auto* p = sqlite3_column_text(stmt, i);
          out += p ? reinterpret_cast<const char*>(p) : "<NULL>";
        }
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<store::ProfileStore> store_;
};

}  // namespace tandrel::test
