#pragma once
// Minisign signatures (Ed25519) as release files are signed with: the
// public key, the .minisig text, and their verification with libsodium.
//
// A signature holds the algorithm ("Ed": the file itself is signed; "ED":
// its BLAKE2b-512 digest is), the signer's 8-byte key id, the signature, a
// trusted comment and a global signature over signature + trusted comment,
// so the comment cannot be swapped without the key.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/ed25519.hpp"

namespace tandrel::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  crypto::Ed25519PublicKey key{};
};

// The two-line key text minisign writes: an "untrusted comment: " line,
// then the Base64 of "Ed", the key id and the 32-byte key.
Result<PublicKey> parse_public_key_text(std::string_view text);
// The build setting form: the Base64 of that two-line text.
Result<PublicKey> parse_public_key_setting(std::string_view base64_text);

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  crypto::Ed25519Signature signature{};
  std::string trusted_comment;
  crypto::Ed25519Signature global_signature{};
};

// The four-line .minisig text: untrusted comment, signature line, trusted
// comment, global signature. A final line break is optional.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of the data against the key: key id, the Ed25519
// signature (of the data or of its digest) and the global signature. On
// success, the trusted comment (which only the key holder can have written).
Result<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same for a prehashed ("ED") signature, given the BLAKE2b-512 digest
// of the data (taken as it arrived, so the data need not be kept).
Result<std::string> verify_digest(const PublicKey& key, const Signature& signature,
                                  const crypto::Blake2b512& digest);

// The key id as a number: minisign stores it least significant byte first.
std::uint64_t key_id_number(const KeyId& id);
// "3F0A…": the key id as the minisign tool prints it (in its public key
// comment and its own refusals): upper-case hexadecimal without leading
// zeros, so a publisher can match the two texts.
std::string key_id_text(const KeyId& id);

}  // namespace tandrel::updater::minisign
