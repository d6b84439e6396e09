#pragma once
// The evidence report the device sends its organisation: the posture
// readings it may share, the attestations confirmed and notices read on this
// device, and, when the device leaves, the offboarding record. Written once
// as compact JSON; those exact bytes are what the device signs.

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "managed/clock.hpp"
#include "managed/signals.hpp"
#include "store/managed_types.hpp"
#include "tandrel_version.hpp"

namespace tandrel::managed {

// The program's version, as the portal is told it.
inline constexpr std::string_view kAgentVersion = build_settings::kVersion;

struct PostureEntry {
  std::string name;
  SignalStatus status = SignalStatus::NotAssessed;
  std::optional<std::string> detail;  // the key is left out when there is none
  std::string read_at;
  bool operator==(const PostureEntry&) const = default;
};

struct AttestationRecord {
  std::string id;
  std::string acknowledged_at;  // always confirmed: `acknowledged` is written true
  bool operator==(const AttestationRecord&) const = default;
};

struct CommsReceiptRecord {
  std::string message_id;
  std::optional<std::string> read_at;  // left out when the time cannot be written
  bool acknowledged = false;
  bool operator==(const CommsReceiptRecord&) const = default;
};

struct OffboardingRecord {
  std::string at;
  std::string reason;
  bool reverted_to_personal = false;
  bool operator==(const OffboardingRecord&) const = default;
};

struct PostureReport {
  std::string enrolment_id;
  std::string org_id;
  std::string sent_at;
  std::vector<PostureEntry> posture;
  std::vector<AttestationRecord> attestations;
  std::vector<CommsReceiptRecord> comms_receipts;
  std::optional<OffboardingRecord> offboarding;
  bool operator==(const PostureReport&) const = default;
};

// The readings the organisation's allow-list shares (an empty list shares
// all), in scan order.
std::vector<PostureEntry> shared_posture(const std::vector<PostureSignal>& readings,
                                         const std::vector<std::string>& allow_list);

// For each defined attestation in order, its first confirmation on this
// device; confirmations of ids no longer defined, and those whose time
// cannot be written, are left out.
std::vector<AttestationRecord> attestation_records(const std::vector<AttestationDef>& definitions,
                                                   const std::vector<store::AttestationAck>& acks);
// For each defined notice in order, its first receipt on this device.
std::vector<CommsReceiptRecord> comms_receipt_records(
    const std::vector<CommsMessage>& notices, const std::vector<store::CommsReceipt>& receipts);

// Compact JSON, keys in declaration order; "agent_version" is kAgentVersion.
std::string write_report(const PostureReport& report);

}  // namespace tandrel::managed
