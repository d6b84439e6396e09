#pragma once
// The program's state of record: one SQLite connection to "tandrel.db" and
// every operation on it. There is no cache and no transaction; each
// statement commits alone. The connection is opened without SQLite's own
// mutex, so a store must only ever be used by one thread at a time (the
// core lock guarantees that).

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mode.hpp"
#include "core/profile.hpp"
#include "core/records.hpp"
#include "store/managed_types.hpp"
#include "store/module_state.hpp"
#include "store/signing_seed.hpp"
#include "store/sql_text.hpp"

struct sqlite3;

namespace tandrel::store {

namespace detail {
class StatementCache;
}

// The scope under which the switcher keeps the user's own settings.
inline constexpr std::string_view kBaselineScope = "baseline";

class ProfileStore {
 public:
  // The file name start-up opens in the data directory.
  static constexpr std::string_view kFileName = "tandrel.db";
  // How many evidence envelopes the queue keeps (the newest).
  static constexpr std::int64_t kEvidenceQueueCap = 200;

  // Opens or creates the database file (a path or a "file:" URI) and
  // prepares it. The file and its -wal/-shm companions are made readable and
  // writable by the owner only before anything is written.
  static Result<ProfileStore> open(const std::string& path);
  // Takes over an open connection (closed again when this fails) and
  // prepares it: WAL, foreign keys, the schema, the schema version.
  static Result<ProfileStore> from_connection(sqlite3* connection);

  ProfileStore(ProfileStore&& other) noexcept;
  ProfileStore& operator=(ProfileStore&& other) noexcept;
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;
  ~ProfileStore();

  // Closes the connection now (SQLite then moves the write-ahead log into
  // the database file, so the file alone holds everything). Nothing may be
  // called on the store afterwards but the destructor.
  void close();

  // Each group below is implemented in its own file: the connection and
  // `app_meta` in profile_store.cpp, then profile_records.cpp,
  // device_identity.cpp, managed_records.cpp, evidence_queue.cpp and
  // automation_records.cpp. A feature adds its records as a new group and
  // file; its tables go into schema.cpp.

  // ---- key/value settings (`app_meta`) ----
  Result<std::optional<std::string>> meta_get(std::string_view key);
  Status meta_set(std::string_view key, std::string_view value);

  // ---- profiles and the current mode ----
  Result<std::optional<Profile>> get_profile(Mode mode);
  // As get_profile, but a missing row is "profile not found: {mode}".
  Result<Profile> require_profile(Mode mode);
  // Personal, then Work; modes without a row are left out.
  Result<std::vector<Profile>> list_profiles();
  Status upsert_profile(const Profile& profile);
  // None when nothing or anything but "personal"/"work" is stored.
  Result<std::optional<Mode>> current_mode();
  Status set_current_mode(Mode mode);

  // ---- module states and the switch log ----
  // The state carries the requested module identifier.
  Result<std::optional<ModuleState>> get_module_state(std::string_view module,
                                                      std::string_view scope);
  Status save_module_state(std::string_view scope, const ModuleState& state);
  Status log_switch(std::optional<Mode> from, Mode to, std::string_view status,
                    std::optional<std::string_view> detail);

  // ---- device identity ----
  // "td_" and 32 lower-case hex digits; made and stored on first use.
  Result<std::string> enrolment_id();
  // Made and stored on first use; a stored value that is not strict Base64
  // of exactly 32 bytes is replaced by a new seed.
  Result<SigningSeed> device_signing_seed();

  // ---- managed mode ----
  // Present only while both texts are stored and non-empty.
  Result<std::optional<ManagedSource>> get_managed_source();
  Status set_managed_source(std::string_view portal_url, std::string_view org_id);
  Status set_pull_status(std::string_view status, std::int64_t at_unix_seconds);
  // None when absent, empty or unreadable.
  Result<std::optional<AssuranceConfig>> get_assurance();
  // With none, the stored settings are deleted.
  Status set_assurance(const std::optional<AssuranceConfig>& config);
  Result<std::vector<AttestationAck>> attestation_acks();
  Result<std::vector<CommsReceipt>> comms_receipts();
  // Sets the confirmation time of the attestation (a new row, or the
  // existing row's time replaced).
  Status record_attestation_ack(std::string_view id, std::int64_t at_unix_seconds);
  // A new receipt, read at that time; an existing one stays as it is.
  Status record_comm_read(std::string_view id, std::int64_t at_unix_seconds);
  // A new receipt, read and acknowledged at that time; an existing one is
  // marked acknowledged and keeps its read time.
  Status record_comm_ack(std::string_view id, std::int64_t at_unix_seconds);

  // ---- evidence queue ----
  // Appends, then drops all but the kEvidenceQueueCap newest rows.
  Status enqueue_evidence(std::string_view envelope, std::string_view created_at);
  // Oldest first; a negative limit means no limit.
  Result<std::vector<QueuedEvidence>> pending_evidence(std::int64_t limit);
  Status delete_evidence(std::int64_t id);

  // ---- automation settings and blocked categories ----
  // The defaults when absent or unreadable.
  Result<IntelligenceConfig> get_intelligence();
  Status set_intelligence(const IntelligenceConfig& config);
  // Empty when absent or not a JSON array of strings.
  Result<std::vector<std::string>> get_blocked_categories();
  Status set_blocked_categories(const std::vector<std::string>& ids);

  // Runs one statement of fixed text with bound parameters on this
  // connection; rows it may return are not read. Gives the number of rows
  // the statement inserted, changed or deleted.
  Result<std::int64_t> execute(ConstantSql sql, std::initializer_list<SqlParam> params = {});

 private:
  explicit ProfileStore(sqlite3* connection);

  sqlite3* db_ = nullptr;
  std::unique_ptr<detail::StatementCache> statements_;
};

// Creates the data directory (and missing parents) with the directory
// itself readable by its owner only. An existing directory keeps its mode
// (a group- or world-writable one is logged as a warning). A symbolic link
// is accepted as the user's choice and left alone.
Status create_data_dir(const std::filesystem::path& dir);

}  // namespace tandrel::store
