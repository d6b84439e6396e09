#pragma once
// Signing a configuration document into the envelope devices fetch. The
// document is read first with the very reader the device uses, so a
// document every device would refuse is never signed.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "crypto/ed25519.hpp"

namespace tandrel::portal {

// {"payload":…,"signature":…,"algorithm":"ed25519"}: the document text,
// byte for byte (the device verifies exactly these bytes), and the Base64
// of its Ed25519 signature. A document the device's reader refuses gives
// "invalid configuration document: " and the reader's message.
Result<std::string> sign_config(std::string_view document, const crypto::Ed25519KeyPair& key);

}  // namespace tandrel::portal
