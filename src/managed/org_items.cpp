/*
 * Turns the stored assurance settings into the items that currently count, and looks those items
 * up by id.
 */
#include "managed/org_items.hpp"

#include "store/profile_store.hpp"

namespace tandrel::managed {
OrgItems current_items(std::optional<AssuranceConfig> stored) {
  // Absent or disabled settings give enabled false and empty lists, so every lookup finds nothing.
  if (!stored || !stored->enabled) return {};
  // The settings arrive by value, so their lists are moved out.
  return {true, std::move(stored->attestations), std::move(stored->comms),
          std::move(stored->posture_signals)};
}

Result<OrgItems> read_current_items(store::ProfileStore& store) {
  auto stored = store.get_assurance();
  if (!stored) return fail(std::move(stored).error());
  return current_items(std::move(*stored));
}

const AttestationDef* find_attestation(const OrgItems& items, std::string_view id) {
  return first_by_id(items.attestations, id);
}

const CommsMessage* find_comm(const OrgItems& items, std::string_view id) {
  return first_by_id(items.comms, id);
}

}  // namespace tandrel::managed
