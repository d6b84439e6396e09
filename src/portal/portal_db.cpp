/*
 * Keeps the portal's SQLite store of device check-ins and evidence. open creates the database file
 * with mode 0600, connects, switches to WAL and creates the two tables and the key index if they
 * are absent. Each public method holds mutex_ for its whole run, prepares one statement through
 * the self-finalising Stmt wrapper, binds every value, and steps to completion. Query errors are
 * reported through error(), which pairs the code with the connection's own message. Reads return
 * all rows or, if a step fails, an error and no rows.
 */
#include "portal/portal_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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
CREATE TABLE IF NOT EXISTS evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at TEXT NOT NULL,
  remote TEXT NOT NULL,
  pubkey TEXT NOT NULL,
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  signature TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS evidence_by_key ON evidence (pubkey, id);
)sql";

// A prepared statement that finalises itself.
class Stmt {
 public:
  // rc_ keeps the prepare result; on failure stmt_ stays null, and finalising a null statement
  // does nothing.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }
  bool bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
    // statement is stepped.
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  // The text is fetched before its byte count, and the length is used rather than a terminator.
  // SQL NULL gives an empty string.
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

// If gmtime_r fails, the epoch text already in the buffer is returned; the 20-character result
// fits the 32-byte buffer.
std::string now_utc_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buffer[32] = "1970-01-01T00:00:00Z";
  if (::gmtime_r(&now, &tm)) std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

TandrelError PortalDb::error(int rc) const {
  return TandrelError::storage(rc, sqlite3_errmsg(db_));
}

// Creating the file first fixes its mode before SQLite touches it. O_NOFOLLOW refuses a symlink in
// its place. A file that already exists keeps its mode, since O_EXCL is not used.
Result<std::unique_ptr<PortalDb>> PortalDb::open(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  // Made 0600 before SQLite opens it: the evidence is the organisation's
  // record of its people's devices. The -wal and -shm files take the
  // database file's mode.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(TandrelError::io("cannot open " + file.string() + ": " + std::strerror(errno)));
  }
  ::close(fd);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails; its message is taken first, and
    // it is closed either way.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(TandrelError::storage(rc, std::move(text)));
  }
  // The connection is wrapped before the setup statements run, so a failure there closes it
  // through the destructor.
  std::unique_ptr<PortalDb> portal_db(new PortalDb(db));
  // A locked database is retried for up to 5000 ms before a step reports busy.
  sqlite3_busy_timeout(db, 5000);
  // Because every schema statement says IF NOT EXISTS, reopening an existing database leaves its
  // data unchanged.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema}) {
    if (auto done = portal_db->exec(sql); !done) return fail(done.error());
  }
  return portal_db;
}

PortalDb::~PortalDb() {
  sqlite3_close(db_);
}

// Runs the whole text, so kSchema's three statements go in one call. The message SQLite allocates
// is freed with sqlite3_free.
Status PortalDb::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(TandrelError::storage(rc, std::move(text)));
}

// Upserts one row per organisation and enrolment. The first check-in sets first_at and last_at to
// the same time (?6 is used twice) and count to 1. Each later one keeps first_at, replaces the
// version, platform, address and last_at, and adds one, so three check-ins give count 3.
Status PortalDb::record_checkin(const Checkin& c, const std::string& remote,
                                const std::string& at) {
  std::lock_guard lock(mutex_);
  Stmt s(db_,
         "INSERT INTO checkins (org_id, enrolment_id, agent_version, platform, remote, first_at, "
         "last_at, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, 1) "
         "ON CONFLICT (org_id, enrolment_id) DO UPDATE SET agent_version = excluded.agent_version, "
         "platform = excluded.platform, remote = excluded.remote, last_at = excluded.last_at, "
         "count = count + 1");
  if (s.rc() != SQLITE_OK) return fail(error(s.rc()));
  if (!s.bind(1, c.org_id) || !s.bind(2, c.enrolment_id) || !s.bind(3, c.agent_version) ||
      !s.bind(4, c.platform) || !s.bind(5, remote) || !s.bind(6, at)) {
    return fail(error(sqlite3_errcode(db_)));
  }
  if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) return fail(error(rc));
  return {};
}

// last_insert_rowid is read under the same lock, so it is this insert's id and not another
// thread's.
Result<std::int64_t> PortalDb::record_evidence(const EvidenceRow& r) {
  std::lock_guard lock(mutex_);
  Stmt s(db_,
         "INSERT INTO evidence (received_at, remote, pubkey, org_id, enrolment_id, payload, "
         "signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (s.rc() != SQLITE_OK) return fail(error(s.rc()));
  if (!s.bind(1, r.received_at) || !s.bind(2, r.remote) || !s.bind(3, r.pubkey) ||
      !s.bind(4, r.org_id) || !s.bind(5, r.enrolment_id) || !s.bind(6, r.payload) ||
      !s.bind(7, r.signature)) {
    return fail(error(sqlite3_errcode(db_)));
  }
  if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) return fail(error(rc));
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

// Rows come out by organisation, then newest last_at, then enrolment id as a tiebreak.
Result<std::vector<DeviceRow>> PortalDb::devices() {
  std::lock_guard lock(mutex_);
  Stmt s(db_,
         "SELECT org_id, enrolment_id, agent_version, platform, remote, first_at, last_at, count "
         "FROM checkins ORDER BY org_id, last_at DESC, enrolment_id");
  if (s.rc() != SQLITE_OK) return fail(error(s.rc()));
  std::vector<DeviceRow> rows;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    DeviceRow row;
    // Checkin lists enrolment_id before org_id, so column 1 goes first and column 0 second.
    row.last = {s.text(1), s.text(0), s.text(2), s.text(3)};
    row.remote = s.text(4);
    row.first_at = s.text(5);
    row.last_at = s.text(6);
    row.count = sqlite3_column_int64(s.get(), 7);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return fail(error(rc));
  return rows;
}

Result<std::vector<EvidenceRow>> PortalDb::evidence(const std::optional<std::string>& pubkey) {
  std::lock_guard lock(mutex_);
  Stmt s(db_,
         "SELECT id, received_at, remote, pubkey, org_id, enrolment_id, payload, signature "
         "FROM evidence WHERE ?1 IS NULL OR pubkey = ?1 ORDER BY id");
  if (s.rc() != SQLITE_OK) return fail(error(s.rc()));
  if (pubkey && !s.bind(1, *pubkey)) return fail(error(sqlite3_errcode(db_)));
  std::vector<EvidenceRow> rows;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    EvidenceRow row;
    row.id = sqlite3_column_int64(s.get(), 0);
    row.received_at = s.text(1);
    row.remote = s.text(2);
    row.pubkey = s.text(3);
    row.org_id = s.text(4);
    row.enrolment_id = s.text(5);
    row.payload = s.text(6);
    row.signature = s.text(7);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return fail(error(rc));
  return rows;
}

}  // namespace tandrel::portal
