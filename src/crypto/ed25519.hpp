#pragma once
// Ed25519 signatures: a key pair made from a 32-byte seed, signing, and
// verifying detached signatures.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::crypto {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// A signing key. Its secret bytes are wiped when it goes away; it has no
// text form and cannot be copied.
class Ed25519KeyPair {
 public:
  static Result<Ed25519KeyPair> from_seed(std::span<const std::uint8_t, kEd25519SeedSize> seed);

  Ed25519KeyPair(Ed25519KeyPair&& other) noexcept;
  Ed25519KeyPair& operator=(Ed25519KeyPair&& other) noexcept;
  Ed25519KeyPair(const Ed25519KeyPair&) = delete;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = delete;
  ~Ed25519KeyPair();

  const Ed25519PublicKey& public_key() const { return public_key_; }
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;
  Ed25519Signature sign(std::string_view message) const;

 private:
  Ed25519KeyPair() = default;

  Ed25519PublicKey public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Whether the signature is a valid signature of the message by the key.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature);

}  // namespace tandrel::crypto
