#pragma once
// Leaving the organisation: the device switches back to Personal, sends its
// last evidence report (with the offboarding record) while the assurance
// settings still say where, then forgets the assurance settings and the
// managed source. Profiles, the pull status, the cached copy, the evidence
// queue, confirmations, receipts and the device identity stay.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "managed/evidence_upload.hpp"
#include "switching/core.hpp"

namespace tandrel::managed {

inline constexpr std::string_view kDefaultOffboardingReason = "user_offboarded";

struct OffboardingResult {
  bool was_managed = false;
  bool reverted_to_personal = false;
  // The portal accepted the record during this call, or none was due
  // (assurance absent or off). A record left queued is not pushed.
  bool evidence_pushed = false;
  bool operator==(const OffboardingResult&) const = default;
};

// {"was_managed":…,"reverted_to_personal":…,"evidence_pushed":…}
std::string write_offboarding_result(const OffboardingResult& result);

// Runs under the caller's core lock. Not managed: nothing changes. The
// switch to Personal always runs (also when Personal is current); its
// failure and the push's are reported in the result, not as errors. A
// store error while clearing the assurance settings or the source is
// returned, with the earlier steps done. Sends no event.
Result<OffboardingResult> perform_offboarding(switching::Core& core,
                                              const EvidenceServices& services,
                                              const std::optional<std::string>& reason);

}  // namespace tandrel::managed
