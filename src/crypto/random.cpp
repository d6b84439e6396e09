/*
 * Fills buffers from libsodium's random source after initialising it, and zeroes secrets with
 * sodium_memzero.
 */
#include "crypto/random.hpp"

#include <sodium.h>

#include "crypto/sodium.hpp"

namespace tandrel::crypto {

Status random_bytes(std::span<std::uint8_t> out) {
  // randombytes_buf is reached only once initialisation has succeeded.
  if (Status ready = ensure_ready(); !ready) return ready;
  randombytes_buf(out.data(), out.size());
  return {};
}

void wipe(std::span<std::uint8_t> bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

}  // namespace tandrel::crypto
