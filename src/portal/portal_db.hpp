#pragma once
// The portal's own SQLite database (portal.db in the data folder): the last
// check-in of each enrolment and every evidence envelope that verified.
// One connection, used by the server's threads one at a time; every value
// is bound as a parameter.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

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
  std::int64_t count = 0;
};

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

class PortalDb {
 public:
  static constexpr const char* kFileName = "portal.db";

  // Opens (and creates) DIR/portal.db, 0600.
  static Result<std::unique_ptr<PortalDb>> open(const std::filesystem::path& dir);
  ~PortalDb();
  PortalDb(const PortalDb&) = delete;
  PortalDb& operator=(const PortalDb&) = delete;

  Status record_checkin(const Checkin& checkin, const std::string& remote, const std::string& at);
  // The new row's id.
  Result<std::int64_t> record_evidence(const EvidenceRow& row);

  // Ordered by organisation, then last check-in, newest first.
  Result<std::vector<DeviceRow>> devices();
  // Oldest first; only those of one device key when given.
  Result<std::vector<EvidenceRow>> evidence(const std::optional<std::string>& pubkey);

 private:
  explicit PortalDb(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  TandrelError error(int rc) const;

  std::mutex mutex_;
  sqlite3* db_;
};

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string now_utc_text();

}  // namespace tandrel::portal
