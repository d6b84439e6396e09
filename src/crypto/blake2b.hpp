#pragma once
// BLAKE2b digests (unkeyed).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tandrel::crypto {

inline constexpr std::size_t kBlake2b256Size = 32;
inline constexpr std::size_t kBlake2b512Size = 64;

using Blake2b256 = std::array<std::uint8_t, kBlake2b256Size>;
using Blake2b512 = std::array<std::uint8_t, kBlake2b512Size>;

Blake2b256 blake2b_256(std::span<const std::uint8_t> data);
Blake2b256 blake2b_256(std::string_view data);
Blake2b512 blake2b_512(std::span<const std::uint8_t> data);
Blake2b512 blake2b_512(std::string_view data);

// A BLAKE2b-512 digest of data that arrives in pieces (a download), without
// keeping the data.
class Blake2b512Stream {
 public:
  Blake2b512Stream();
  void update(std::string_view piece);
  // The digest of everything given; call once.
  Blake2b512 finish();

 private:
  // Holds libsodium's crypto_generichash_state (384 bytes, 64-byte aligned).
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

}  // namespace tandrel::crypto
