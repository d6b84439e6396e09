#pragma once
// One text value of a query on the portal's database, read beside the
// portal as an administrator's tool would.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "portal/store/portal_db.hpp"

namespace tandrel::portal::test_support {

inline std::string query(const std::filesystem::path& data_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2((data_dir / PortalDb::kFileName).c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out = text ? text : "";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

}  // namespace tandrel::portal::test_support
