/*
 * Derives Ed25519 key pairs from a seed with libsodium and keeps the 64-byte secret key inline.
 * Moves copy the keys and then zero the source's secret, and the destructor zeroes the secret too,
 * so a secret is wiped wherever it is left behind. from_seed and ed25519_verify call ensure_ready
 * before using the library. Verification is a free function that needs only a public key.
 */
#include "crypto/ed25519.hpp"

#include <sodium.h>

#include <utility>

#include "crypto/sodium.hpp"

namespace tandrel::crypto {

static_assert(kEd25519SeedSize == crypto_sign_SEEDBYTES);
static_assert(kEd25519PublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kEd25519SignatureSize == crypto_sign_BYTES);
// Ties the header's 64-byte secret_key_ array to libsodium's secret key size.
static_assert(sizeof(std::array<std::uint8_t, 64>) == crypto_sign_SECRETKEYBYTES);

Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(
    std::span<const std::uint8_t, kEd25519SeedSize> seed) {
  // The library is initialised before any key is derived.
  if (Status ready = ensure_ready(); !ready) return fail(ready.error());
  Ed25519KeyPair pair;
  // The same seed always yields the same pair.
  if (crypto_sign_seed_keypair(pair.public_key_.data(), pair.secret_key_.data(), seed.data()) !=
      0) {
    return fail(TandrelError::other("could not derive the signing key"));
  }
  return pair;
}

Ed25519KeyPair::Ed25519KeyPair(Ed25519KeyPair&& other) noexcept
    : public_key_(other.public_key_), secret_key_(other.secret_key_) {
  // Only the secret is zeroed; the moved-from object keeps its public key.
  sodium_memzero(other.secret_key_.data(), other.secret_key_.size());
}

Ed25519KeyPair& Ed25519KeyPair::operator=(Ed25519KeyPair&& other) noexcept {
  // Without this check, a self-move would zero this object's own secret key.
  if (this != &other) {
    public_key_ = other.public_key_;
    secret_key_ = other.secret_key_;
    sodium_memzero(other.secret_key_.data(), other.secret_key_.size());
  }
  return *this;
}

Ed25519KeyPair::~Ed25519KeyPair() {
  sodium_memzero(secret_key_.data(), secret_key_.size());
}

Ed25519Signature Ed25519KeyPair::sign(std::span<const std::uint8_t> message) const {
  Ed25519Signature signature{};
  // Detached: only the 64-byte signature is written, so no length output is requested.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       secret_key_.data());
  return signature;
}

Ed25519Signature Ed25519KeyPair::sign(std::string_view message) const {
  return sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  // An uninitialised library counts as "not verified", not as an error.
  if (!ensure_ready()) return false;
  // libsodium returns 0 only for a valid signature.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature) {
  return ed25519_verify(
      key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      signature);
}

}  // namespace tandrel::crypto
