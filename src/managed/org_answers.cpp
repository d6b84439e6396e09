/*
 * Implements the attestation and notice commands on top of the current organisation items. Listing
 * joins the current definitions with the stored confirmation or receipt rows. Each answer first
 * checks that the id names a current item, then writes one row stamped with the clock's current
 * Unix time. Both notice answers go through one helper that differs only in which store write it
 * runs.
 */
#include "managed/org_answers.hpp"

#include "managed/org_items.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {
namespace {

// Runs write(id, now) only when `id` names a current notice.
template <class Write>
Status answer_comm(store::ProfileStore& store, std::string_view id, const Clock& clock,
                   Write write) {
  auto items = read_current_items(store);
  if (!items) return fail(std::move(items).error());
  // Unknown id, or assurance absent or off (so the lists are empty): success with nothing written.
  if (!find_comm(*items, id)) return {};
  return write(id, now_unix(clock));
}

}  // namespace

Result<std::vector<AttestationView>> list_attestations(store::ProfileStore& store,
                                                       const Clock& clock) {
  auto items = read_current_items(store);
  if (!items) return fail(std::move(items).error());
  auto acks = store.attestation_acks();
  if (!acks) return fail(std::move(acks).error());
  // The clock is read once and the same time is passed to attestation_views with every row.
  return attestation_views(items->attestations, *acks, now_unix(clock));
}

Status acknowledge_attestation(store::ProfileStore& store, std::string_view id,
                               const Clock& clock) {
  auto items = read_current_items(store);
  if (!items) return fail(std::move(items).error());
  // Same rule as the notice answers: an id that matches no current attestation succeeds without a
  // write.
  if (!find_attestation(*items, id)) return {};
  return store.record_attestation_ack(id, now_unix(clock));
}

Result<std::vector<CommsView>> list_comms(store::ProfileStore& store) {
  auto items = read_current_items(store);
  if (!items) return fail(std::move(items).error());
  auto receipts = store.comms_receipts();
  if (!receipts) return fail(std::move(receipts).error());
  return comms_views(items->comms, *receipts);
}

Status mark_comm_read(store::ProfileStore& store, std::string_view id, const Clock& clock) {
  // The lambda holds the store by reference, so the row goes to the same store whose items were
  // just checked.
  return answer_comm(store, id, clock, [&store](std::string_view i, std::int64_t now) {
    return store.record_comm_read(i, now);
  });
}

Status acknowledge_comm(store::ProfileStore& store, std::string_view id, const Clock& clock) {
  return answer_comm(store, id, clock, [&store](std::string_view i, std::int64_t now) {
    return store.record_comm_ack(i, now);
  });
}

}  // namespace tandrel::managed
