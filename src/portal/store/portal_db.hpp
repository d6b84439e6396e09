#pragma once
// The portal's own SQLite database (portal.db in the data folder): the last
// check-in of each enrolment, every evidence envelope that verified, and
// the device keys each enrolment's evidence came from. An enrolment is one
// of an organisation: two organisations may use the same id. One
// connection, used by the server's threads one at a time; every value is
// bound as a parameter, and the statements the server runs are prepared
// once.

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "portal/store/storage_room.hpp"
#include "portal/store/wal_checkpointer.hpp"

namespace tandrel::portal {

struct Checkin {
  std::string enrolment_id;
  std::string org_id;
  std::string agent_version;
  std::string platform;
};

struct DeviceRow {
  Checkin last;
  std::string first_at;
  std::string last_at;
  std::string remote;  // the address of the last check-in
  // 0 for an enrolment known only from its evidence: the check-in fields
  // are then empty.
  std::int64_t count = 0;
  // The device keys its evidence came from, the first one first, at most
  // kListedKeys of them; empty while no evidence has named it (known only
  // from check-ins). Devices may share an organisation's enrolment id, and
  // a device whose seed was replaced signs with a new key.
  std::vector<std::string> keys;
  std::int64_t key_count = 0;  // all of them
};

inline constexpr std::size_t kListedKeys = 8;

struct EvidenceRow {
  std::int64_t id = 0;
  std::string received_at;
  std::string remote;
  std::string pubkey;  // Base64, as sent and verified
  std::string org_id;
  std::string enrolment_id;
  std::string payload;  // the signed report text
  std::string signature;
};

struct EvidenceTotals {
  std::int64_t reports = 0;
  std::int64_t devices = 0;  // distinct device keys
};

// What became of an upload. The last three add nothing, each for the limit
// that was met.
enum class Stored {
  added,
  already_stored,     // the same envelope arrived before: nothing added
  over_cap,           // the database reached its cap (--max-storage-mb)
  over_disk_reserve,  // the disk would keep less free space than its reserve
  disk_full,          // the disk itself refused the write
};

constexpr bool refused_for_storage(Stored stored) {
  return stored == Stored::over_cap || stored == Stored::over_disk_reserve ||
         stored == Stored::disk_full;
}

struct DbOptions {
  // The most the database file may grow to; none: as far as the disk goes.
  std::optional<std::uint64_t> max_bytes;
  // Refuse new data that would leave the data folder's disk less free space
  // than disk_reserve(); `disk_space` reads it (statvfs when empty).
  bool keep_disk_reserve = false;
  DiskReading disk_space;
  // Existing database files readable by others are made 0600, each with a
  // line in `notes`.
  bool make_private = false;
  // Set up for a steady stream of uploads: a larger page cache, and the
  // write-ahead log copied back on a thread of its own. A listing needs
  // neither.
  bool for_uploads = false;
};

class PortalDb {
 public:
  static constexpr const char* kFileName = "portal.db";

  // Opens (and creates, 0600) DIR/portal.db, bringing a database made by an
  // earlier version to the current schema. Refuses database files that are
  // not regular files.
  static Result<std::unique_ptr<PortalDb>> open(const std::filesystem::path& dir,
                                                DbOptions options = {},
                                                std::vector<std::string>* notes = nullptr);
  ~PortalDb();
  PortalDb(const PortalDb&) = delete;
  PortalDb& operator=(const PortalDb&) = delete;

  Result<Stored> record_checkin(const Checkin& checkin, const std::string& remote,
                                const std::string& at);
  // Stored, with its key, when new; its commit is synced to disk before
  // this returns, since a device deletes an envelope once it is accepted.
  Result<Stored> record_evidence(const EvidenceRow& row);

  // Each enrolment exactly once, ordered by organisation, then enrolment
  // id, whatever checks in or reports meanwhile (one that first appears
  // meanwhile is listed if its place is still ahead). Read a bounded page
  // at a time, and `row` is called only between reads: a listing whose
  // reader is slow never holds a read transaction open, which would keep
  // the serving portal's write-ahead log from starting over.
  Status each_device(const std::function<void(const DeviceRow&)>& row);
  // Oldest first; only those of one device key when given. Paged alike.
  Status each_evidence(const std::optional<std::string>& pubkey,
                       const std::function<void(const EvidenceRow&)>& row);
  Result<EvidenceTotals> evidence_totals();

  // From now on, a statement that finds the database locked by another
  // process (a backup, a `sqlite3` shell holding a write) fails at once
  // instead of waiting up to 5 seconds for it, and so does one waiting now:
  // for a stop whose time is up. Safe from any thread.
  void stop_waiting_for_locks();
  // Whether `error` is such a statement's: nothing of it was stored.
  bool gave_up_on_lock(const TandrelError& error) const;

 private:
  struct Statements;
  PortalDb(sqlite3* db, std::filesystem::path dir, DbOptions options);
  Status exec(const char* sql);
  Status migrate();
  TandrelError error(int rc) const;
  Result<Stored> insert_evidence(const EvidenceRow& row, std::uint64_t& room);
  // Room for new data before the disk reserve, in bytes; none: no reserve
  // is kept (or the disk cannot be read, and SQLite finds out).
  std::optional<std::uint64_t> room_on_disk() const;
  // What a write SQLite refused for want of space ran into.
  Stored full_reason() const;
  Status set_synchronous(bool full);
  // SQLite's busy handler: whether to try again after a wait.
  static int on_busy(void* self, int tries);
  bool wait_for_lock(int tries);

  struct PendingEvidence {
    const EvidenceRow* row;
    std::optional<Result<Stored>> result;
  };
  // One outcome for each row, in order.
  std::vector<Result<Stored>> record_batch(const std::vector<const EvidenceRow*>& rows);
  Result<Stored> record_one(const EvidenceRow& row);

  // Evidence waiting for the next transaction, whether one is being
  // written, and each waiting upload's result: guarded by queue_mutex_.
  std::mutex queue_mutex_;
  std::condition_variable written_;
  std::vector<PendingEvidence*> queue_;
  bool writing_ = false;

  // Whether waits for another process's lock are given up, and what
  // wakes a wait when they are.
  std::mutex lock_wait_mutex_;
  std::condition_variable lock_waits_end_;
  std::atomic<bool> giving_up_on_locks_ = false;

  std::mutex mutex_;
  sqlite3* db_;
  std::filesystem::path dir_;
  DbOptions options_;
  bool synchronous_full_ = false;  // guarded by mutex_
  std::unique_ptr<Statements> statements_;
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string now_utc_text();

}  // namespace tandrel::portal
