#pragma once
// The rows managed mode keeps in the store.

#include <cstdint>
#include <string>

namespace tandrel::store {

// The organisation portal this device is managed by.
struct ManagedSource {
  std::string portal_url;
  std::string org_id;
  bool operator==(const ManagedSource&) const = default;
};

// One row of `attestation_acks`.
struct AttestationAck {
  std::string id;
  std::int64_t acknowledged_at = 0;  // Unix seconds
  bool operator==(const AttestationAck&) const = default;
};

// One row of `comms_receipts`.
struct CommsReceipt {
  std::string id;
  std::int64_t read_at = 0;  // Unix seconds
  bool acknowledged = false;
  bool operator==(const CommsReceipt&) const = default;
};

// One queued evidence envelope.
struct QueuedEvidence {
  std::int64_t id = 0;
  std::string envelope;
  bool operator==(const QueuedEvidence&) const = default;
};

}  // namespace tandrel::store
