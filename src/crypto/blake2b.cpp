/*
 * Computes unkeyed BLAKE2b digests through crypto_generichash, where the requested output length
 * selects 256 or 512 bits. The one-shot functions share the digest template. The streaming class
 * keeps libsodium's state inside its own aligned byte array; it is initialised in the constructor,
 * fed by update any number of times, and closed by finish.
 */
#include "crypto/blake2b.hpp"

#include <sodium.h>

namespace tandrel::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const void* data, std::size_t size) {
  std::array<std::uint8_t, N> out{};
  // A null key of length 0 makes the hash unkeyed, and N, the output size, picks the digest
  // length.
  crypto_generichash(out.data(), out.size(), static_cast<const unsigned char*>(data), size, nullptr,
                     0);
  return out;
}

}  // namespace

Blake2b256 blake2b_256(std::span<const std::uint8_t> data) {
  return digest<kBlake2b256Size>(data.data(), data.size());
}

Blake2b256 blake2b_256(std::string_view data) {
  return digest<kBlake2b256Size>(data.data(), data.size());
}

Blake2b512 blake2b_512(std::span<const std::uint8_t> data) {
  return digest<kBlake2b512Size>(data.data(), data.size());
}

Blake2b512 blake2b_512(std::string_view data) {
  return digest<kBlake2b512Size>(data.data(), data.size());
}

// These two asserts tie the header's 384-byte, 64-aligned buffer to libsodium's state, so the
// build fails if that state outgrows the buffer.
static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

Blake2b512Stream::Blake2b512Stream() {
  // The 64-byte output length fixed here must match the size finish asks for.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          kBlake2b512Size);
}

void Blake2b512Stream::update(std::string_view piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

Blake2b512 Blake2b512Stream::finish() {
  Blake2b512 out{};
  // out.size() is kBlake2b512Size, the same length given at init.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                           out.size());
  return out;
}

}  // namespace tandrel::crypto
