#pragma once
// A write transaction held on a database from this process, beside a
// portal running as a process of its own, as an administrator's `sqlite3`
// shell or a backup tool may hold one. The lock is held once held() says
// so, until this is destroyed, which rolls the transaction back.

#include <sqlite3.h>

#include <filesystem>

namespace tandrel::portal::test_support {

class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    // Waits for the portal's own writes to end, as a shell's user would.
    sqlite3_busy_timeout(db_, 10000);
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~DatabaseWriteLock() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

  bool held() const { return held_; }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace tandrel::portal::test_support
