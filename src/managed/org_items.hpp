#pragma once
// The organisation-defined items (attestations, notices, the allow-list of
// shared posture signals). They count only while assurance settings are
// stored and enabled; otherwise every list is empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace tandrel::store {
class ProfileStore;
}

namespace tandrel::managed {

struct OrgItems {
  bool enabled = false;
  std::vector<AttestationDef> attestations;
  std::vector<CommsMessage> comms;
  std::vector<std::string> posture_signals;
};

OrgItems current_items(std::optional<AssuranceConfig> stored);

// Reads the stored assurance settings; only a storage error fails.
Result<OrgItems> read_current_items(store::ProfileStore& store);

// The first of the items (definitions or device rows) whose id equals `id`
// byte for byte: no trimming, no case folding.
template <class Item>
const Item* first_by_id(const std::vector<Item>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

const AttestationDef* find_attestation(const OrgItems& items, std::string_view id);
const CommsMessage* find_comm(const OrgItems& items, std::string_view id);

}  // namespace tandrel::managed
