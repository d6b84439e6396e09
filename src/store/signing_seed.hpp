#pragma once

#include <array>
#include <cstdint>

namespace tandrel::store {

// The device's Ed25519 signing seed. A secret: its bytes are wiped when the
// value goes away, and it has no text form.
class SigningSeed {
 public:
  static constexpr std::size_t kSize = 32;
  SigningSeed() = default;
  explicit SigningSeed(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  SigningSeed(const SigningSeed&) = default;
  SigningSeed& operator=(const SigningSeed&) = default;
  ~SigningSeed();
  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace tandrel::store
