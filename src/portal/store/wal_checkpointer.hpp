#pragma once
// Checkpoints a database's write-ahead log mostly on a thread of its own.
// SQLite otherwise copies the whole log back into the database inside the
// commit that fills it, while every other upload waits on the writer:
// under load that was the larger part of what storing evidence cost.
// Here the thread copies the log through a second connection, beside the
// writers, and the commit that follows only finishes the last few pages,
// after which SQLite starts the log over.

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace tandrel::portal {

class WalCheckpointer {
 public:
  // The thread starts copying once the log holds this many pages...
  static constexpr int kBackgroundPages = 1000;
  // ...a commit finishes what it left once this few remain...
  static constexpr int kFinishPages = 64;
  // ...and should the thread fall this far behind, the commit copies the
  // rest itself, as SQLite would, so the log stays bounded.
  static constexpr int kInlinePages = 4000;

  // Takes over the checkpoints of `writer`, a connection in WAL mode to
  // `file`, until destroyed; `writer` must outlive it.
  static Result<std::unique_ptr<WalCheckpointer>> start(sqlite3* writer,
                                                        const std::filesystem::path& file);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(sqlite3* writer, sqlite3* own);
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void after_commit(sqlite3* db, const char* schema, int pages);
  void run();

  sqlite3* writer_;
  sqlite3* own_;

  // All below guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable pass_done_;
  bool wanted_ = false;
  bool copying_ = false;
  bool stopping_ = false;
  // The log's page count at the last commit; it falls when SQLite starts
  // the log over, which begins a new round.
  int last_pages_ = 0;
  std::uint64_t round_ = 0;
  // Pages copied back in this round so far (0: none known).
  int copied_ = 0;

  std::thread thread_;
};

}  // namespace tandrel::portal
