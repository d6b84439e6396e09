#pragma once
// Attestations: the organisation's statements the user confirms from time
// to time, joined with the confirmations kept on the device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

struct AttestationView {
  std::string id;
  std::string text;
  std::uint32_t cadence_days = 0;
  bool acknowledged = false;
  std::optional<std::string> acknowledged_at;
  bool due = true;
  bool operator==(const AttestationView&) const = default;
};

// Confirmed at `acknowledged_at`: due once more than the cadence has passed
// (never for a cadence of 0). Signed arithmetic, so a confirmation in the
// future is not due and no cadence overflows.
bool attestation_due(std::uint32_t cadence_days, std::int64_t acknowledged_at, std::int64_t now);

// One view per definition, in order; the first confirmation row with the
// same id (byte for byte) counts. Never confirmed: not acknowledged, due.
std::vector<AttestationView> attestation_views(const std::vector<AttestationDef>& definitions,
                                               const std::vector<store::AttestationAck>& acks,
                                               std::int64_t now);

std::string write_attestation_views(const std::vector<AttestationView>& views);

}  // namespace tandrel::managed
