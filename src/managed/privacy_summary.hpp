#pragma once
// What the device shares with its organisation: whether assurance is on,
// the organisation's name, the labels of the posture signals the evidence
// reports carry, and how many attestations and notices are defined.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "managed/signals.hpp"

namespace tandrel::store {
class ProfileStore;
}

namespace tandrel::managed {

struct PrivacySummary {
  bool assurance_enabled = false;
  std::optional<std::string> org_name;
  std::vector<std::string> shared_signals;
  std::uint64_t attestations = 0;
  std::uint64_t comms = 0;
  bool operator==(const PrivacySummary&) const = default;
};

// `org_name` empty counts as none. Labels come from the registry's ids and
// labels only; no signal is read.
PrivacySummary privacy_summary(std::optional<std::string> org_name,
                               const std::optional<AssuranceConfig>& assurance,
                               const SignalRegistry& registry);

// Reads "managed_org_name" and the assurance settings; storage errors fail.
Result<PrivacySummary> read_privacy_summary(store::ProfileStore& store);

std::string write_privacy_summary(const PrivacySummary& summary);

}  // namespace tandrel::managed
