#pragma once
// Evidence envelopes as a device makes them, signed by a key made from a
// one-byte seed, for the portal's storage and listing tests.

#include <array>
#include <cstdint>
#include <string>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sodium.hpp"
#include "json/json.hpp"

namespace tandrel::portal::test {

class DeviceKey {
 public:
  explicit DeviceKey(std::uint8_t seed_byte) : key_(made(seed_byte)) {}
  std::string pubkey() const { return crypto::base64_encode(key_.public_key()); }

  // A report of the enrolment; `extra` pads or marks it.
  std::string envelope(const std::string& enrolment, const std::string& extra = "",
                       const std::string& org = "acme") const {
    const std::string payload = R"({"enrolment_id":)" + json::quoted(enrolment) + R"(,"org_id":)" +
                                json::quoted(org) + R"(,"agent_version":"0.1.0","sent_at":)" +
                                json::quoted(extra) +
                                R"(,"posture":[],"attestations":[],"comms_receipts":[]})";
    return R"({"algorithm":"ed25519","pubkey":)" + json::quoted(pubkey()) + R"(,"payload":)" +
           json::quoted(payload) + R"(,"signature":)" +
           json::quoted(crypto::base64_encode(key_.sign(payload))) + "}";
  }

 private:
  static crypto::Ed25519KeyPair made(std::uint8_t seed_byte) {
    (void)crypto::ensure_ready();
    std::array<std::uint8_t, crypto::kEd25519SeedSize> seed{};
    seed.fill(seed_byte);
    return crypto::Ed25519KeyPair::from_seed(seed).value();
  }

  crypto::Ed25519KeyPair key_;
};

}  // namespace tandrel::portal::test
