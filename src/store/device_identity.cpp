// The device's enrolment id and signing seed, both made once from the
// system's secure random source and kept in `app_meta`.

#include <array>
#include <cstdint>

#include "core/text.hpp"
#include "crypto/base64.hpp"
#include "crypto/random.hpp"
#include "store/profile_store.hpp"

namespace tandrel::store {
namespace {

using Uuid = std::array<std::uint8_t, 16>;

// A random version-4 UUID: 122 random bits, the version and variant fixed.
Result<Uuid> random_uuid_v4() {
  Uuid u;
  if (Status s = crypto::random_bytes(u); !s) return fail(s.error());
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

// Strict standard Base64 (padding required, no stray characters, canonical
// trailing bits) of exactly 32 bytes; anything else is a damaged seed.
Result<SigningSeed> decode_seed(const std::string& text) {
  std::array<std::uint8_t, SigningSeed::kSize> bytes{};
  const bool decoded = crypto::base64_decode_exact(text, bytes).has_value();
  const SigningSeed seed(bytes);
  crypto::wipe(bytes);
  if (!decoded) return fail(TandrelError::other("stored device signing seed is damaged"));
  return seed;
}

}  // namespace

SigningSeed::~SigningSeed() {
  crypto::wipe(bytes_);
}

Result<std::string> ProfileStore::enrolment_id() {
  auto stored = meta_get("enrolment_id");
  if (!stored) return fail(stored.error());
  if (*stored && !(*stored)->empty()) return std::move(**stored);
  const auto uuid = random_uuid_v4();
  if (!uuid) return fail(uuid.error());
  const std::string id = "td_" + text::hex_lower(*uuid);
  if (Status s = meta_set("enrolment_id", id); !s) return fail(s.error());
  return id;
}

Result<SigningSeed> ProfileStore::device_signing_seed() {
  auto stored = meta_get("device_signing_seed");
  if (!stored) return fail(stored.error());
  if (*stored) {
    Result<SigningSeed> seed = decode_seed(**stored);
    crypto::wipe(**stored);
    if (seed) return *seed;
  }
  // A damaged stored seed is replaced: the device gets a new key. No log
  // line, so nothing of the old value can leak.
  std::array<std::uint8_t, SigningSeed::kSize> bytes{};
  auto first = random_uuid_v4();
  if (!first) return fail(first.error());
  auto second = random_uuid_v4();
  if (!second) return fail(second.error());
  std::copy(first->begin(), first->end(), bytes.begin());
  std::copy(second->begin(), second->end(), bytes.begin() + first->size());
  crypto::wipe(*first);
  crypto::wipe(*second);
  SigningSeed seed(bytes);
  crypto::wipe(bytes);

  std::string text = crypto::base64_encode(seed.bytes());
  Status written = meta_set("device_signing_seed", text);
  crypto::wipe(text);
  if (!written) return fail(written.error());
  return seed;
}

}  // namespace tandrel::store
