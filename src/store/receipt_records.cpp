// The user's answers to the organisation: attestation confirmations and
// notice receipts. One row per id, never deleted.

#include "store/profile_store.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

// Each new confirmation replaces the stored time, so the row holds the latest one.
constexpr const char* kConfirmAttestation =
    "INSERT INTO attestation_acks(id, acknowledged_at) VALUES(?1, ?2) "
    "ON CONFLICT(id) DO UPDATE SET acknowledged_at = excluded.acknowledged_at";
// DO NOTHING leaves an existing receipt whole: read at 100 and then again at 300, read_at stays
// 100.
constexpr const char* kMarkCommRead =
    "INSERT INTO comms_receipts(id, read_at, acknowledged) VALUES(?1, ?2, 0) "
    "ON CONFLICT(id) DO NOTHING";
// On conflict only the flag changes: read at 100 and then acknowledged at 200 gives read_at 100
// and acknowledged 1, while acknowledging first at 200 gives read_at 200.
constexpr const char* kAcknowledgeComm =
    "INSERT INTO comms_receipts(id, read_at, acknowledged) VALUES(?1, ?2, 1) "
    "ON CONFLICT(id) DO UPDATE SET acknowledged = 1";

// Shared by the three recorders: binds the id as ?1 and the time as ?2 and runs the statement
// once.
Status run_bound(detail::StatementCache& statements, const char* sql, std::string_view id,
                 std::int64_t at) {
  auto st = statements.prepare(sql);
  if (!st) return fail(st.error());
  if (Status s = st->bind({id, at}); !s) return s;
  return st->run();
}

}  // namespace

Status ProfileStore::record_attestation_ack(std::string_view id, std::int64_t at_unix_seconds) {
  return run_bound(*statements_, kConfirmAttestation, id, at_unix_seconds);
}

Status ProfileStore::record_comm_read(std::string_view id, std::int64_t at_unix_seconds) {
  return run_bound(*statements_, kMarkCommRead, id, at_unix_seconds);
}

Status ProfileStore::record_comm_ack(std::string_view id, std::int64_t at_unix_seconds) {
  return run_bound(*statements_, kAcknowledgeComm, id, at_unix_seconds);
}

}  // namespace tandrel::store
