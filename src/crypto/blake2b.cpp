#include "crypto/blake2b.hpp"

#include <sodium.h>

namespace tandrel::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const void* data, std::size_t size) {
  std::array<std::uint8_t, N> out{};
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

}  // namespace tandrel::crypto
