#pragma once
// Turns a signed envelope into a trusted configuration document. The checks
// run in a fixed order (algorithm, key, Base64, length, signature, document)
// and the document is read only after its signature verified, so nothing of
// an unsigned document is ever interpreted. Verification writes and logs
// nothing; every failure is an InvalidConfig error.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "crypto/ed25519.hpp"
#include "managed/config_document.hpp"

namespace tandrel::managed {

using VerifyKey = crypto::Ed25519PublicKey;

// Checks a read envelope against an Ed25519 public key (strict RFC 8032:
// small-order keys and R points and S >= L are refused).
Result<Config> verify_envelope_with_key(const SignedConfigEnvelope& envelope, const VerifyKey& key);

// Reads the envelope text and verifies it with the given key.
Result<Config> verify_text_with_key(std::string_view envelope_text, const VerifyKey& key);

// Reads the envelope text and verifies it with the organisation key built
// into the program. A build without one refuses every envelope.
Result<Config> verify_raw(std::string_view envelope_text);

}  // namespace tandrel::managed
