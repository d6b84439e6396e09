#pragma once
// The signed wrapper of an evidence report. The report's JSON text is
// signed as it stands, with the device's own key, and carried unchanged as
// the payload string, so the portal checks the signature over the very
// bytes it reads.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

// {"algorithm":"ed25519","pubkey":…,"payload":…,"signature":…}: the public
// key (32 bytes) and the signature (64 bytes) in standard Base64. The
// device's signing seed is read from the store for this call only; the seed
// and the key made from it are wiped before it returns.
Result<std::string> sign_evidence(store::ProfileStore& store, std::string_view report_json);

// The "org_id" of the report inside a queued envelope; none when the
// envelope or its report cannot be read.
std::optional<std::string> envelope_org_id(std::string_view envelope);

}  // namespace tandrel::managed
