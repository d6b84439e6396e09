#pragma once
// The organisation's signing key on disk. The secret is a 32-byte Ed25519
// seed kept as 64 hex digits and a line feed in a file only its owner can
// read; the public key (what the agent is built with) is kept beside it and
// printed when the pair is made.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "crypto/ed25519.hpp"

namespace tandrel::portal {

inline constexpr const char* kSeedFileName = "org-signing.seed";
inline constexpr const char* kPublicKeyFileName = "org-verify.key";

// Makes a new key pair in `dir` (created 0700 when missing): the seed file
// 0600 and the public key file. Refuses when either file already exists, so
// a key that devices trust is never overwritten. Returns the public key as
// 64 lower-case hex digits.
Result<std::string> make_org_key(const std::filesystem::path& dir);

// Loads the signing key from a seed file made by make_org_key.
Result<crypto::Ed25519KeyPair> load_org_key(const std::filesystem::path& seed_file);

// The 64 lower-case hex digits of a public key.
std::string public_key_hex(const crypto::Ed25519PublicKey& key);

}  // namespace tandrel::portal
