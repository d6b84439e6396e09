#pragma once
// Internal to the store: keeping the database file and its companions
// private to their owner. The file holds the device signing seed.

#include <string>

#include "core/error.hpp"

namespace tandrel::store::detail {

// Creates the database file if missing, readable and writable by its owner
// only (never following a symbolic link), and narrows an existing one to
// the same mode. Done before SQLite opens the path, so SQLite creates the
// -wal and -shm files with that mode too.
Status create_private_file(const std::string& path);

// Narrows the file and its existing "-wal" and "-shm" companions to 0600.
// Files that do not exist are skipped.
Status restrict_database_files(const std::string& db_path);

}  // namespace tandrel::store::detail
