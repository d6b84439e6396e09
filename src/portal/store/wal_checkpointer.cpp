#include "portal/store/wal_checkpointer.hpp"

#include <string>

namespace tandrel::portal {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(sqlite3* writer,
                                                                const std::filesystem::path& file) {
  sqlite3* own = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Until it has read the database, a connection does not know it is in
  // WAL mode, and its checkpoints would do nothing.
  if (rc == SQLITE_OK) rc = sqlite3_exec(own, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = own ? sqlite3_errmsg(own) : sqlite3_errstr(rc);
    sqlite3_close(own);
    return fail(TandrelError::storage(rc, std::move(text)));
  }
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(writer, own));
  // Replaces SQLite's own checkpoint at commit.
  sqlite3_wal_hook(writer, &WalCheckpointer::on_commit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(sqlite3* writer, sqlite3* own)
    : writer_(writer), own_(own), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_hook(writer_, nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(own_);
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  static_cast<WalCheckpointer*>(self)->after_commit(db, schema, pages);
  return SQLITE_OK;
}

void WalCheckpointer::after_commit(sqlite3* db, const char* schema, int pages) {
  std::unique_lock lock(mutex_);
  if (pages < last_pages_) {
    ++round_;
    copied_ = 0;
  }
  last_pages_ = pages;
  const bool bound = pages >= kInlinePages;
  // At the bound the thread's pass is awaited: run at once, the commit's
  // own checkpoint would find it busy and do nothing.
  if (bound) pass_done_.wait(lock, [&] { return !copying_; });
  const bool finish = !copying_ && copied_ > 0 && pages - copied_ <= kFinishPages;
  if (finish || bound) {
    wanted_ = false;  // this commit does the thread's work
    lock.unlock();
    int done = 0;
    if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, &done) ==
        SQLITE_OK) {
      lock.lock();
      copied_ = done;
    }
    return;
  }
  if (pages >= kBackgroundPages && !copying_ && !wanted_) {
    wanted_ = true;
    wake_.notify_one();
  }
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    copying_ = true;
    const std::uint64_t round = round_;
    lock.unlock();
    // Commits go on meanwhile: each pass copies what the one before could
    // not, until what is left is the commit's to finish. A reader still on
    // older pages stops the progress, and with it the passes.
    int copied = 0;
    for (int pass = 0; pass < 4; ++pass) {
      int in_log = 0;
      int done = 0;
      if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &done) !=
              SQLITE_OK ||
          done <= copied) {
        break;
      }
      copied = done;
      if (in_log - done <= kFinishPages) break;
    }
    lock.lock();
    copying_ = false;
    if (round == round_) copied_ = copied;
    pass_done_.notify_all();
  }
}

}  // namespace tandrel::portal
