// What managed mode keeps between pulls: the portal, the last pull's
// status, the organisation's assurance settings, and the user's receipts
// and confirmations.

#include <fmt/format.h>

#include "json/json.hpp"
#include "store/profile_store.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

constexpr const char* kDeleteAssurance = "DELETE FROM app_meta WHERE key = 'assurance_config'";
constexpr const char* kAttestationAcks = "SELECT id, acknowledged_at FROM attestation_acks";
constexpr const char* kCommsReceipts = "SELECT id, read_at, acknowledged FROM comms_receipts";
}  // namespace

// Both keys are read before either is checked, so a storage error on either fails the call; a
// stored portal with an org id of "" still gives none.
Result<std::optional<ManagedSource>> ProfileStore::get_managed_source() {
  auto portal_url = meta_get("portal_url");
  if (!portal_url) return fail(portal_url.error());
  auto org_id = meta_get("org_id");
  if (!org_id) return fail(org_id.error());
  if (!*portal_url || !*org_id || (*portal_url)->empty() || (*org_id)->empty()) {
    return std::optional<ManagedSource>();
  }
  return std::optional<ManagedSource>(ManagedSource{std::move(**portal_url), std::move(**org_id)});
}

// Two separate writes: if the org id write fails, the portal url has already been replaced.
Status ProfileStore::set_managed_source(std::string_view portal_url, std::string_view org_id) {
  if (Status s = meta_set("portal_url", portal_url); !s) return s;
  return meta_set("org_id", org_id);
}

// The time is kept as decimal text in `app_meta`, e.g. 42 becomes "42".
Status ProfileStore::set_pull_status(std::string_view status, std::int64_t at_unix_seconds) {
  if (Status s = meta_set("pull_status", status); !s) return s;
  return meta_set("pull_at", fmt::format("{}", at_unix_seconds));
}

// Only a storage error fails this call; text that `json::read_assurance` rejects gives none, so a
// damaged row behaves like no settings until `set_assurance` overwrites it.
Result<std::optional<AssuranceConfig>> ProfileStore::get_assurance() {
  auto stored = meta_get("assurance_config");
  if (!stored) return fail(stored.error());
  if (!*stored || (*stored)->empty()) return std::optional<AssuranceConfig>();
  auto config = json::read_assurance(**stored);
  if (!config) return std::optional<AssuranceConfig>();  // unreadable counts as absent
  return std::optional<AssuranceConfig>(std::move(*config));
}

Status ProfileStore::set_assurance(const std::optional<AssuranceConfig>& config) {
  // The settings are stored as the JSON text from `json::write_assurance` under a single key.
  if (config) return meta_set("assurance_config", json::write_assurance(*config));
  // Deleting a key that has no row still succeeds.
  auto st = statements_->prepare(kDeleteAssurance);
  if (!st) return fail(st.error());
  return st->run();
}

// The query has no ORDER BY, so the order of the returned acks is not fixed.
Result<std::vector<AttestationAck>> ProfileStore::attestation_acks() {
  auto st = statements_->prepare(kAttestationAcks);
  if (!st) return fail(st.error());
  std::vector<AttestationAck> acks;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return acks;
    auto id = st->text(0);
    if (!id) return fail(id.error());
    auto at = st->integer(1);
    if (!at) return fail(at.error());
    acks.push_back({std::move(*id), *at});
  }
}

Result<std::vector<CommsReceipt>> ProfileStore::comms_receipts() {
  auto st = statements_->prepare(kCommsReceipts);
  if (!st) return fail(st.error());
  std::vector<CommsReceipt> receipts;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return receipts;
    auto id = st->text(0);
    if (!id) return fail(id.error());
    auto read_at = st->integer(1);
    if (!read_at) return fail(read_at.error());
    auto acknowledged = st->integer(2);
    if (!acknowledged) return fail(acknowledged.error());
    // Any non-zero stored integer counts as acknowledged.
    receipts.push_back({std::move(*id), *read_at, *acknowledged != 0});
  }
}

}  // namespace tandrel::store
