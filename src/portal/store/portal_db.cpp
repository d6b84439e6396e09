#include "portal/store/portal_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS checkins (
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  agent_version TEXT NOT NULL,
  platform TEXT NOT NULL,
  remote TEXT NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (org_id, enrolment_id)
);
-- Reports are never deleted, so the row id alone keeps them in order of
-- arrival; an earlier database's AUTOINCREMENT table stays as it is.
CREATE TABLE IF NOT EXISTS evidence (
  id INTEGER PRIMARY KEY,
  received_at TEXT NOT NULL,
  remote TEXT NOT NULL,
  pubkey TEXT NOT NULL,
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  signature TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS evidence_by_device ON evidence (pubkey, substr(signature, 1, 12));
-- The keys each enrolment's evidence came from, and the report that first
-- came with each: what `devices` lists without reading the evidence.
CREATE TABLE IF NOT EXISTS device_keys (
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  pubkey TEXT NOT NULL,
  first_id INTEGER NOT NULL,
  PRIMARY KEY (org_id, enrolment_id, pubkey)
) WITHOUT ROWID;
)sql";

// 1: enrolments bound to a device key (0: made before bindings existed).
// 2: one index on evidence, by device key and the signature's start, in
// place of one by key and row id and one by whole signature.
// 3: no binding: every key an enrolment's evidence came from is kept, per
// organisation and enrolment.
constexpr int kSchemaVersion = 3;

// The keys are all in the evidence, whatever an earlier version did with
// them: the bindings it kept name the key of an enrolment's earliest
// report, which is the first key here too, so they go without loss.
constexpr const char* kKeysFromEvidence =
    "INSERT OR IGNORE INTO device_keys (org_id, enrolment_id, pubkey, first_id) "
    "SELECT org_id, enrolment_id, pubkey, min(id) FROM evidence "
    "GROUP BY org_id, enrolment_id, pubkey;"
    "DROP TABLE IF EXISTS bindings;"
    "DROP INDEX IF EXISTS checkins_by_enrolment";

// A listing reads at most this many rows, or about this many bytes, before
// it ends its read and hands them out.
constexpr std::size_t kPageRows = 256;
constexpr std::size_t kPageBytes = 1024 * 1024;

// A page of enrolments in the listing's order, by organisation, then
// enrolment id: the enrolment's own key, which no check-in or report
// changes, so a listing that pages while devices check in meets each one
// exactly once. The keys come from the check-ins and from the keys of the
// evidence, each walked in its primary key's order and merged, so a page
// costs about its own rows however many come before it. `after`: past the
// last one handed out (?1, ?2); ?3: at most this many.
std::string devices_page_sql(bool after) {
  const std::string past = after ? " WHERE (org_id, enrolment_id) > (?1, ?2)" : "";
  return "WITH page (org_id, enrolment_id) AS ("
         "SELECT org_id, enrolment_id FROM checkins" +
         past +
         " UNION "
         "SELECT org_id, enrolment_id FROM device_keys" +
         past +
         " ORDER BY 1, 2 LIMIT ?3) "
         // An enrolment known only from its evidence has NULL for each.
         "SELECT p.org_id, p.enrolment_id, c.agent_version, c.platform, c.remote, c.first_at, "
         "c.last_at, c.count FROM page p LEFT JOIN checkins c "
         "ON c.org_id = p.org_id AND c.enrolment_id = p.enrolment_id "
         "ORDER BY p.org_id, p.enrolment_id";
}

// What storing a row may take on disk: its text in the database and again
// in the write-ahead log, and a page of index and table around it.
std::uint64_t bytes_for(std::initializer_list<const std::string*> texts) {
  std::uint64_t bytes = 8192;
  for (const std::string* text : texts) bytes += 2 * text->size();
  return bytes;
}

constexpr std::int64_t kWalSizeLimit = 4 * 1024 * 1024;

// How long a statement waits for another process's lock on the database,
// retried after each of these waits in turn (SQLite's own busy time-out
// waits alike), then every 100 ms.
constexpr int kLockWaitMs = 5000;
constexpr int kLockRetryMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// A prepared statement, kept for the connection's life.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  int prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }
  bool bind(int index, const std::string& text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_STATIC) == SQLITE_OK;
  }
  int step() { return sqlite3_step(stmt_); }
  std::string text(int column) const {
    std::string out;
    read(column, out);
    return out;
  }
  // Into an existing string, so a streamed row reuses its buffers.
  void read(int column, std::string& out) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p) {
      out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    } else {
      out.clear();
    }
  }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Leaves a statement ready for its next use, its parameters unbound (they
// point at the caller's strings).
class InUse {
 public:
  explicit InUse(Stmt& s) : s_(s) {}
  ~InUse() {
    sqlite3_reset(s_.get());
    sqlite3_clear_bindings(s_.get());
  }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  Stmt& s_;
};

// Runs a statement that returns no rows (BEGIN, COMMIT, ROLLBACK) once.
int step_once(Stmt& s) {
  InUse in_use(s);
  return s.step();
}

TandrelError file_error(const fs::path& file, const std::string& what) {
  return TandrelError::io(file.string() + ": " + what);
}

// Whether a file that exists begins as every SQLite database does; read
// before anything changes it (its mode included), so a wrong file given as
// the database is left exactly as it was. An empty file is a new database.
bool looks_like_database(const fs::path& file) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // what cannot be read is reported as such later
  char head[sizeof kHeader] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  return got == 0 ||
         (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kHeader, sizeof head) == 0);
}

// The database and its two companions: each that exists must be a regular
// file (a FIFO would hang SQLite, a link could point anywhere); with
// `make_private`, one that others may read is made 0600.
Status check_files(const fs::path& dir, bool make_private, std::vector<std::string>* notes) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = dir / (std::string(PortalDb::kFileName) + suffix);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail(file_error(file, std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode)) return fail(file_error(file, "not a regular file; refusing it"));
    if (*suffix == '\0' && !looks_like_database(file)) {
      return fail(
          file_error(file, "not a portal database (nor any SQLite database); left as it is"));
    }
    if (!make_private || (st.st_mode & 077) == 0) continue;
    // Changed through a descriptor of the file just checked, never a path
    // that may meanwhile lead elsewhere.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const int err = fd < 0 ? errno : (same && ::fchmod(fd, 0600) != 0 ? errno : 0);
    if (fd >= 0) ::close(fd);
    if (!same || err != 0) {
      return fail(file_error(file, std::string("readable by others and cannot be made 0600: ") +
                                       (err != 0 ? std::strerror(err) : "not a regular file")));
    }
    if (notes) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      notes->push_back("made " + file.string() + " 0600 (it was " + mode +
                       "): it holds the devices' evidence");
    }
  }
  return {};
}

}  // namespace

struct PortalDb::Statements {
  Stmt checkin, find_envelope, add_key, add_evidence;
  Stmt begin, commit, rollback, begin_read;
  Stmt devices_first, devices_after, device_keys, key_count, evidence, totals;
};

std::string now_utc_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buffer[32] = "1970-01-01T00:00:00Z";
  if (::gmtime_r(&now, &tm)) std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

PortalDb::PortalDb(sqlite3* db, fs::path dir, DbOptions options)
    : db_(db),
      dir_(std::move(dir)),
      options_(std::move(options)),
      statements_(std::make_unique<Statements>()) {
  if (!options_.disk_space) options_.disk_space = read_disk_space;
}

TandrelError PortalDb::error(int rc) const {
  return TandrelError::storage(rc, sqlite3_errmsg(db_));
}

Result<std::unique_ptr<PortalDb>> PortalDb::open(const fs::path& dir, DbOptions options,
                                                 std::vector<std::string>* notes) {
  if (auto checked = check_files(dir, options.make_private, notes); !checked) {
    return fail(checked.error());
  }
  const fs::path file = dir / kFileName;
  // Made 0600 before SQLite opens it: the evidence is the organisation's
  // record of its people's devices. The -wal and -shm files take the
  // database file's mode. O_NONBLOCK: a FIFO put there since the check
  // above is refused below instead of waited on.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(TandrelError::io("cannot open " + file.string() + ": " + std::strerror(errno)));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return fail(file_error(file, "not a regular file; refusing it"));
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Errors of SQLite name no file: the administrator is told which.
  auto named = [&file](const TandrelError& e) {
    return TandrelError::other(file.string() + ": " + e.message());
  };
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(named(TandrelError::storage(rc, std::move(text))));
  }
  std::unique_ptr<PortalDb> portal_db(new PortalDb(db, dir, options));
  sqlite3_busy_handler(db, &PortalDb::on_busy, portal_db.get());
  // Check-ins commit without a sync (a lost last-seen time costs nothing);
  // evidence is switched to FULL for its own commits.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    if (auto done = portal_db->exec(sql); !done) return fail(named(done.error()));
  }
  if (auto migrated = portal_db->migrate(); !migrated) return fail(named(migrated.error()));
  if (options.for_uploads) {
    // A larger page cache than SQLite's 2 MiB keeps the pages of the device
    // index that uploads touch in memory as the database grows; the log is
    // cut back each time it starts over.
    const std::string pragmas =
        "PRAGMA cache_size=-16384; PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit);
    if (auto done = portal_db->exec(pragmas.c_str()); !done) return fail(done.error());
    auto checkpointer = WalCheckpointer::start(db, file);
    if (!checkpointer) return fail(checkpointer.error());
    portal_db->checkpointer_ = std::move(*checkpointer);
  }
  if (options.max_bytes) {
    // SQLite itself refuses to grow the file past the cap (SQLITE_FULL),
    // rolling back the statement that needed the page.
    Stmt size;
    if (const int prc = size.prepare(db, "PRAGMA page_size"); prc != SQLITE_OK) {
      return fail(portal_db->error(prc));
    }
    if (size.step() != SQLITE_ROW) return fail(portal_db->error(sqlite3_errcode(db)));
    const auto page = static_cast<std::uint64_t>(sqlite3_column_int64(size.get(), 0));
    const std::uint64_t pages = std::max<std::uint64_t>(1, *options.max_bytes / page);
    const std::string limit = "PRAGMA max_page_count=" + std::to_string(pages);
    if (auto done = portal_db->exec(limit.c_str()); !done) return fail(done.error());
  }

  Statements& s = *portal_db->statements_;
  const std::string first_devices_page = devices_page_sql(false);
  const std::string next_devices_page = devices_page_sql(true);
  const std::pair<Stmt*, const char*> statements[] = {
      {&s.checkin,
       "INSERT INTO checkins (org_id, enrolment_id, agent_version, platform, remote, first_at, "
       "last_at, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, 1) "
       "ON CONFLICT (org_id, enrolment_id) DO UPDATE SET agent_version = excluded.agent_version, "
       "platform = excluded.platform, remote = excluded.remote, last_at = excluded.last_at, "
       "count = count + 1"},
      {&s.find_envelope,
       "SELECT 1 FROM evidence WHERE pubkey = ?2 AND substr(signature, 1, 12) = substr(?1, 1, 12) "
       "AND +signature = ?1 AND payload = ?3 LIMIT 1"},
      {&s.add_key,
       "INSERT OR IGNORE INTO device_keys (org_id, enrolment_id, pubkey, first_id) "
       "VALUES (?1, ?2, ?3, last_insert_rowid())"},
      {&s.add_evidence,
       "INSERT INTO evidence (received_at, remote, pubkey, org_id, enrolment_id, payload, "
       "signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
      {&s.begin, "BEGIN IMMEDIATE"},
      {&s.commit, "COMMIT"},
      {&s.rollback, "ROLLBACK"},
      {&s.begin_read, "BEGIN"},
      {&s.devices_first, first_devices_page.c_str()},
      {&s.devices_after, next_devices_page.c_str()},
      {&s.device_keys,
       "SELECT pubkey FROM device_keys WHERE org_id = ?1 AND enrolment_id = ?2 "
       "ORDER BY first_id LIMIT ?3"},
      {&s.key_count, "SELECT count(*) FROM device_keys WHERE org_id = ?1 AND enrolment_id = ?2"},
      {&s.evidence,
       "SELECT id, received_at, remote, pubkey, org_id, enrolment_id, payload, signature "
       "FROM evidence WHERE id > ?2 AND (?1 IS NULL OR pubkey = ?1) ORDER BY id LIMIT ?3"},
      {&s.totals, "SELECT count(*), count(DISTINCT pubkey) FROM evidence"},
  };
  for (const auto& [stmt, sql] : statements) {
    if (const int prc = stmt->prepare(db, sql); prc != SQLITE_OK) {
      return fail(portal_db->error(prc));
    }
  }
  return portal_db;
}

PortalDb::~PortalDb() {
  statements_.reset();  // finalised before the connection closes
  checkpointer_.reset();
  sqlite3_close(db_);
}

Status PortalDb::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(TandrelError::storage(rc, std::move(text)));
}

Status PortalDb::migrate() {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto done = [&]() -> Status {
    Stmt version;
    if (const int rc = version.prepare(db_, "PRAGMA user_version"); rc != SQLITE_OK) {
      return fail(error(rc));
    }
    if (version.step() != SQLITE_ROW) return fail(error(sqlite3_errcode(db_)));
    const int found = sqlite3_column_int(version.get(), 0);
    sqlite3_reset(version.get());  // a running read would keep an index from being dropped
    if (found > kSchemaVersion) {
      return fail(TandrelError::other("portal.db was made by a newer tandrel-portal (schema " +
                                      std::to_string(found) + ")"));
    }
    if (auto made = exec(kSchema); !made) return made;
    if (found == kSchemaVersion) return {};
    // The device index above serves the listings and finds a repeated
    // envelope; the old ones would only cost every upload a page more each.
    if (auto dropped = exec("DROP INDEX IF EXISTS evidence_by_key;"
                            "DROP INDEX IF EXISTS evidence_by_signature");
        !dropped) {
      return dropped;
    }
    if (auto keys = exec(kKeysFromEvidence); !keys) return keys;
    return exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }();
  if (!done) {
    (void)exec("ROLLBACK");
    return done;
  }
  return exec("COMMIT");
}

std::optional<std::uint64_t> PortalDb::room_on_disk() const {
  if (!options_.keep_disk_reserve) return std::nullopt;
  const auto disk = options_.disk_space(dir_);
  if (!disk) return std::nullopt;
  const std::uint64_t reserve = disk_reserve(*disk);
  return disk->available > reserve ? disk->available - reserve : 0;
}

Stored PortalDb::full_reason() const {
  // SQLite says SQLITE_FULL both for its page cap and for a disk that took
  // no more: with room left on the disk, it was the cap.
  if (!options_.max_bytes) return Stored::disk_full;
  const auto disk = options_.disk_space(dir_);
  constexpr std::uint64_t kSomeRoom = 16 * 1024 * 1024;
  return !disk || disk->available > kSomeRoom ? Stored::over_cap : Stored::disk_full;
}

Status PortalDb::set_synchronous(bool full) {
  if (synchronous_full_ == full) return {};
  // Parsed each time: SQLite applies this setting as it prepares the
  // statement, so a prepared one would not change it again.
  if (auto set = exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"); !set) {
    return set;
  }
  synchronous_full_ = full;
  return {};
}

// A handler of our own rather than SQLite's busy time-out, whose sleep
// nothing cuts short (sqlite3_interrupt does not): a stop whose time is up
// must not wait out another process's write.
int PortalDb::on_busy(void* self, int tries) {
  return static_cast<PortalDb*>(self)->wait_for_lock(tries) ? 1 : 0;
}

bool PortalDb::wait_for_lock(int tries) {
  constexpr int kSteps = static_cast<int>(std::size(kLockRetryMs));
  int waited = 0;
  for (int i = 0; i < std::min(tries, kSteps); ++i) waited += kLockRetryMs[i];
  if (tries > kSteps) waited += (tries - kSteps) * kLockRetryMs[kSteps - 1];
  if (waited >= kLockWaitMs) return false;
  const int wait = std::min(tries < kSteps ? kLockRetryMs[tries] : kLockRetryMs[kSteps - 1],
                            kLockWaitMs - waited);
  std::unique_lock lock(lock_wait_mutex_);
  return !lock_waits_end_.wait_for(lock, std::chrono::milliseconds(wait),
                                   [this] { return giving_up_on_locks_.load(); });
}

void PortalDb::stop_waiting_for_locks() {
  {
    std::lock_guard lock(lock_wait_mutex_);
    giving_up_on_locks_ = true;
  }
  lock_waits_end_.notify_all();
}

bool PortalDb::gave_up_on_lock(const TandrelError& error) const {
  return giving_up_on_locks_ && error.kind() == ErrorKind::Storage &&
         (error.storage_code() & 0xff) == SQLITE_BUSY;
}

Result<Stored> PortalDb::record_checkin(const Checkin& c, const std::string& remote,
                                        const std::string& at) {
  std::lock_guard lock(mutex_);
  if (const auto room = room_on_disk();
      room && *room < bytes_for({&c.org_id, &c.enrolment_id, &c.agent_version, &c.platform})) {
    return Stored::over_disk_reserve;
  }
  if (auto set = set_synchronous(false); !set) return fail(set.error());
  Stmt& s = statements_->checkin;
  InUse in_use(s);
  if (!s.bind(1, c.org_id) || !s.bind(2, c.enrolment_id) || !s.bind(3, c.agent_version) ||
      !s.bind(4, c.platform) || !s.bind(5, remote) || !s.bind(6, at)) {
    return fail(error(sqlite3_errcode(db_)));
  }
  // One statement: on failure SQLite has undone all of it.
  const int rc = s.step();
  if (rc == SQLITE_FULL) return full_reason();
  if (rc != SQLITE_DONE) return fail(error(rc));
  return Stored::added;
}

// Uploads that arrive while a transaction is being written wait, and the
// next writer stores all of them in one transaction: a commit, with its
// sync, costs about the same for one report as for many, so under load
// each report pays a share of one instead of queueing for its own.
Result<Stored> PortalDb::record_evidence(const EvidenceRow& r) {
  PendingEvidence me{&r, {}};
  std::unique_lock queue(queue_mutex_);
  queue_.push_back(&me);
  while (!me.result && writing_) written_.wait(queue);
  if (me.result) return std::move(*me.result);
  writing_ = true;
  std::vector<PendingEvidence*> batch;
  batch.swap(queue_);
  queue.unlock();
  std::vector<const EvidenceRow*> rows;
  rows.reserve(batch.size());
  for (const PendingEvidence* pending : batch) rows.push_back(pending->row);
  std::vector<Result<Stored>> outcomes;
  try {
    std::lock_guard lock(mutex_);
    // The device deletes an envelope once it is accepted: its commit is
    // on disk before the answer, not merely in the log's pages in memory.
    if (auto set = set_synchronous(true); !set) {
      for (std::size_t i = 0; i < rows.size(); ++i) outcomes.push_back(fail(set.error()));
    } else {
      outcomes = record_batch(rows);
    }
  } catch (...) {
    // The uploads waiting on this writer, and every later one, must still
    // hear back: each gets the failure, and the transaction is undone.
    std::lock_guard lock(mutex_);
    if (!sqlite3_get_autocommit(db_)) (void)step_once(statements_->rollback);
    outcomes.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      outcomes.push_back(fail(TandrelError::other("the evidence could not be stored")));
    }
  }
  // Handed out under the queue's mutex, which the waiting uploads look at
  // them under.
  queue.lock();
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->result = std::move(outcomes[i]);
  writing_ = false;
  written_.notify_all();
  return std::move(*me.result);
}

std::vector<Result<Stored>> PortalDb::record_batch(const std::vector<const EvidenceRow*>& rows) {
  std::vector<Result<Stored>> outcomes;
  outcomes.reserve(rows.size());
  if (rows.size() > 1) {
    // Each report is checked against those before it in the same
    // transaction, so the outcomes are those of storing them one by one.
    std::uint64_t room = room_on_disk().value_or(UINT64_MAX);
    bool whole = step_once(statements_->begin) == SQLITE_DONE;
    for (std::size_t i = 0; whole && i < rows.size(); ++i) {
      outcomes.push_back(insert_evidence(*rows[i], room));
      whole = outcomes.back() && !refused_for_storage(*outcomes.back());
    }
    if (whole && step_once(statements_->commit) == SQLITE_DONE) return outcomes;
    // A failure undoes the whole transaction; each report then goes alone,
    // so only the one that cannot be stored is refused.
    if (!sqlite3_get_autocommit(db_)) (void)step_once(statements_->rollback);
    outcomes.clear();
  }
  for (const EvidenceRow* row : rows) outcomes.push_back(record_one(*row));
  return outcomes;
}

Result<Stored> PortalDb::record_one(const EvidenceRow& r) {
  std::uint64_t room = room_on_disk().value_or(UINT64_MAX);
  if (const int rc = step_once(statements_->begin); rc != SQLITE_DONE) {
    if (rc == SQLITE_FULL) return full_reason();
    return fail(error(rc));
  }
  auto stored = insert_evidence(r, room);
  if (stored && *stored == Stored::added) {
    const int rc = step_once(statements_->commit);
    if (rc == SQLITE_FULL) {
      stored = full_reason();
    } else if (rc != SQLITE_DONE) {
      stored = fail(error(rc));
    }
  }
  // Whatever did not commit is undone whole (SQLite may already have rolled
  // back by itself after SQLITE_FULL).
  if (!sqlite3_get_autocommit(db_)) (void)step_once(statements_->rollback);
  return stored;
}

Result<Stored> PortalDb::insert_evidence(const EvidenceRow& r, std::uint64_t& room) {
  Statements& s = *statements_;
  {
    InUse in_use(s.find_envelope);
    if (!s.find_envelope.bind(1, r.signature) || !s.find_envelope.bind(2, r.pubkey) ||
        !s.find_envelope.bind(3, r.payload)) {
      return fail(error(sqlite3_errcode(db_)));
    }
    const int rc = s.find_envelope.step();
    if (rc == SQLITE_ROW) return Stored::already_stored;
    if (rc != SQLITE_DONE) return fail(error(rc));
  }
  const std::uint64_t bytes = bytes_for(
      {&r.received_at, &r.remote, &r.pubkey, &r.org_id, &r.enrolment_id, &r.payload, &r.signature});
  if (bytes > room) return Stored::over_disk_reserve;
  room -= bytes;
  auto step = [this](Stmt& stmt) -> Result<Stored> {
    const int rc = stmt.step();
    if (rc == SQLITE_FULL) return full_reason();
    if (rc != SQLITE_DONE) return fail(error(rc));
    return Stored::added;
  };
  {
    InUse in_use(s.add_evidence);
    Stmt& add = s.add_evidence;
    if (!add.bind(1, r.received_at) || !add.bind(2, r.remote) || !add.bind(3, r.pubkey) ||
        !add.bind(4, r.org_id) || !add.bind(5, r.enrolment_id) || !add.bind(6, r.payload) ||
        !add.bind(7, r.signature)) {
      return fail(error(sqlite3_errcode(db_)));
    }
    if (auto done = step(add); !done || *done != Stored::added) return done;
  }
  // Right after the report's own INSERT: the key's first report is it.
  InUse in_use(s.add_key);
  if (!s.add_key.bind(1, r.org_id) || !s.add_key.bind(2, r.enrolment_id) ||
      !s.add_key.bind(3, r.pubkey)) {
    return fail(error(sqlite3_errcode(db_)));
  }
  return step(s.add_key);
}

Status PortalDb::each_device(const std::function<void(const DeviceRow&)>& each) {
  std::vector<DeviceRow> page;
  std::optional<DeviceRow> last;
  for (;;) {
    page.clear();
    {
      std::lock_guard lock(mutex_);
      Statements& st = *statements_;
      // One read for the page and its keys, so each row's keys match it.
      if (const int rc = step_once(st.begin_read); rc != SQLITE_DONE) return fail(error(rc));
      auto read_page = [&]() -> Status {
        Stmt& s = last ? st.devices_after : st.devices_first;
        InUse in_use(s);
        if (last && (!s.bind(1, last->last.org_id) || !s.bind(2, last->last.enrolment_id))) {
          return fail(error(sqlite3_errcode(db_)));
        }
        sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(kPageRows));
        std::size_t bytes = 0;
        int rc = SQLITE_DONE;
        // Ended early at the byte budget, the page stops at its last row
        // read, and the next one starts after it.
        while (bytes < kPageBytes && (rc = s.step()) == SQLITE_ROW) {
          DeviceRow& row = page.emplace_back();
          s.read(0, row.last.org_id);
          s.read(1, row.last.enrolment_id);
          s.read(2, row.last.agent_version);
          s.read(3, row.last.platform);
          s.read(4, row.remote);
          s.read(5, row.first_at);
          s.read(6, row.last_at);
          row.count = sqlite3_column_int64(s.get(), 7);
          bytes += row.last.org_id.size() + row.last.enrolment_id.size() +
                   row.last.agent_version.size() + row.last.platform.size() + row.remote.size();
        }
        if (bytes < kPageBytes && rc != SQLITE_DONE) return fail(error(rc));
        return {};
      };
      auto read_keys = [&](DeviceRow& row) -> Status {
        {
          Stmt& s = st.device_keys;
          InUse in_use(s);
          if (!s.bind(1, row.last.org_id) || !s.bind(2, row.last.enrolment_id)) {
            return fail(error(sqlite3_errcode(db_)));
          }
          sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(kListedKeys));
          int rc = SQLITE_DONE;
          while ((rc = s.step()) == SQLITE_ROW) s.read(0, row.keys.emplace_back());
          if (rc != SQLITE_DONE) return fail(error(rc));
        }
        row.key_count = static_cast<std::int64_t>(row.keys.size());
        if (row.keys.size() < kListedKeys) return {};
        Stmt& s = st.key_count;
        InUse in_use(s);
        if (!s.bind(1, row.last.org_id) || !s.bind(2, row.last.enrolment_id)) {
          return fail(error(sqlite3_errcode(db_)));
        }
        if (const int rc = s.step(); rc != SQLITE_ROW) return fail(error(rc));
        row.key_count = sqlite3_column_int64(s.get(), 0);
        return {};
      };
      Status read = read_page();
      for (std::size_t i = 0; read && i < page.size(); ++i) read = read_keys(page[i]);
      (void)step_once(st.commit);  // a read: ends it, nothing to write
      if (!read) return read;
    }
    if (page.empty()) return {};
    for (const DeviceRow& row : page) each(row);
    last = std::move(page.back());
  }
}

Status PortalDb::each_evidence(const std::optional<std::string>& pubkey,
                               const std::function<void(const EvidenceRow&)>& each) {
  std::vector<EvidenceRow> page;
  std::int64_t after = 0;
  for (;;) {
    page.clear();
    {
      std::lock_guard lock(mutex_);
      Stmt& s = statements_->evidence;
      InUse in_use(s);
      if (pubkey && !s.bind(1, *pubkey)) return fail(error(sqlite3_errcode(db_)));
      sqlite3_bind_int64(s.get(), 2, after);
      sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(kPageRows));
      std::size_t bytes = 0;
      int rc = SQLITE_DONE;
      // A report may be up to a request body long: the page ends at a byte
      // budget too, after the row that reached it.
      while (bytes < kPageBytes && (rc = s.step()) == SQLITE_ROW) {
        EvidenceRow& row = page.emplace_back();
        row.id = sqlite3_column_int64(s.get(), 0);
        s.read(1, row.received_at);
        s.read(2, row.remote);
        s.read(3, row.pubkey);
        s.read(4, row.org_id);
        s.read(5, row.enrolment_id);
        s.read(6, row.payload);
        s.read(7, row.signature);
        bytes += row.payload.size() + row.signature.size() + row.pubkey.size() +
                 row.enrolment_id.size() + row.org_id.size() + row.remote.size();
      }
      if (bytes < kPageBytes && rc != SQLITE_DONE) return fail(error(rc));
    }  // the statement is reset here: the read ends before anything is printed
    if (page.empty()) return {};
    for (const EvidenceRow& row : page) each(row);
    after = page.back().id;
  }
}

Result<EvidenceTotals> PortalDb::evidence_totals() {
  std::lock_guard lock(mutex_);
  Stmt& s = statements_->totals;
  InUse in_use(s);
  if (const int rc = s.step(); rc != SQLITE_ROW) return fail(error(rc));
  return EvidenceTotals{sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1)};
}

}  // namespace tandrel::portal
