// The device's enrolment id and signing seed, both made once from the
// system's secure random source and kept in `app_meta`.

#include <sodium.h>

#include <array>
#include <cstdint>

#include "store/profile_store.hpp"

namespace tandrel::store {
namespace {

using Uuid = std::array<std::uint8_t, 16>;

Status ensure_sodium() {
  if (sodium_init() < 0) return fail(TandrelError::io("the secure random source is unavailable"));
  return {};
}

// A random version-4 UUID: 122 random bits, the version and variant fixed.
Uuid random_uuid_v4() {
  Uuid u;
  randombytes_buf(u.data(), u.size());
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

// Strict standard Base64 (padding required, no stray characters, canonical
// trailing bits) of exactly 32 bytes; anything else is no seed.
std::optional<SigningSeed> decode_seed(const std::string& text) {
  std::array<std::uint8_t, SigningSeed::kSize> bytes{};
  std::size_t length = 0;
  const int rc = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                                   &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  std::optional<SigningSeed> seed;
  if (rc == 0 && length == bytes.size()) seed.emplace(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return seed;
}

}  // namespace

SigningSeed::~SigningSeed() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

Result<std::string> ProfileStore::enrolment_id() {
  auto stored = meta_get("enrolment_id");
  if (!stored) return fail(stored.error());
  if (*stored && !(*stored)->empty()) return std::move(**stored);
  if (Status s = ensure_sodium(); !s) return fail(s.error());
  const Uuid uuid = random_uuid_v4();
  std::string id = "td_";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t byte : uuid) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  if (Status s = meta_set("enrolment_id", id); !s) return fail(s.error());
  return id;
}

Result<SigningSeed> ProfileStore::device_signing_seed() {
  auto stored = meta_get("device_signing_seed");
  if (!stored) return fail(stored.error());
  if (*stored) {
    std::optional<SigningSeed> seed = decode_seed(**stored);
    sodium_memzero((*stored)->data(), (*stored)->size());
    if (seed) return *seed;
  }
  // An unreadable stored seed is replaced: the device gets a new key. No log
  // line, so nothing of the old value can leak.
  if (Status s = ensure_sodium(); !s) return fail(s.error());
  std::array<std::uint8_t, SigningSeed::kSize> bytes{};
  const Uuid first = random_uuid_v4();
  const Uuid second = random_uuid_v4();
  std::copy(first.begin(), first.end(), bytes.begin());
  std::copy(second.begin(), second.end(), bytes.begin() + first.size());
  SigningSeed seed(bytes);
  sodium_memzero(bytes.data(), bytes.size());

  std::array<char, sodium_base64_ENCODED_LEN(SigningSeed::kSize, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), seed.bytes().data(), seed.bytes().size(),
                    sodium_base64_VARIANT_ORIGINAL);
  Status written = meta_set("device_signing_seed", std::string_view(text.data()));
  sodium_memzero(text.data(), text.size());
  if (!written) return fail(written.error());
  return seed;
}

}  // namespace tandrel::store
