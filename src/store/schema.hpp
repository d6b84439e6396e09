#pragma once
// Internal to the store: the tables every connection is given and the
// schema version it records.

#include <sqlite3.h>

#include "core/error.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store::detail {

// Narrows the database files, turns on WAL and foreign keys, creates the
// missing tables and records the schema version. A newer version than this
// program knows is refused.
Status prepare_connection(sqlite3* db, StatementCache& statements);

}  // namespace tandrel::store::detail
