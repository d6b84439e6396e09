#pragma once
// What the portal accepts from devices. Check-ins are not signed, so they
// are only checked for form. An evidence envelope is stored only when its
// Ed25519 signature verifies over the exact payload text with the key it
// carries (strict: libsodium refuses small-order keys and R points), and
// its payload is a report; the report is then trusted to come from the
// holder of that key, which is how the portal tells devices apart.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "portal/store/portal_db.hpp"

namespace tandrel::portal {

// The check-in body: an object with the string fields enrolment_id,
// org_id, agent_version and platform (other keys are skipped).
Result<Checkin> read_checkin(std::string_view body);

struct VerifiedEvidence {
  std::string pubkey;     // standard Base64 of 32 bytes
  std::string signature;  // standard Base64 of 64 bytes
  std::string payload;    // the signed report text, verified
  std::string org_id;
  std::string enrolment_id;
};

// Why an envelope is refused is the error's detail.
Result<VerifiedEvidence> verify_evidence(std::string_view body);

}  // namespace tandrel::portal
