#include "managed/config_signature.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "managed/config_reader.hpp"
#include "managed/edwards_point.hpp"
#include "managed/org_verify_key.hpp"

namespace tandrel::managed {

namespace {

TandrelError invalid(std::string detail) {
  return TandrelError::invalid_config(std::move(detail));
}

// Exactly seven characters equal to "ed25519" with ASCII letters compared
// regardless of case; nothing is trimmed.
bool names_ed25519(std::string_view algorithm) {
  return text::equals_ignoring_ascii_case(algorithm, "ed25519");
}

// Strict standard Base64 ("+/" alphabet, canonical "=" padding, no white
// space, zero leftover bits); the description says what is wrong.
Result<std::string> decode_signature(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (bytes) return bytes;
  if (text.size() % 4 != 0) {
    return fail(invalid(fmt::format(
        "signature is not valid base64: length {} is not padded to a multiple of 4", text.size())));
  }
  return fail(invalid(
      "signature is not valid base64: invalid symbol, padding or trailing bits in the text"));
}

// The checks in their order; a null key (a build without one) fails the
// key check, so no envelope ever passes.
Result<Config> verify(const SignedConfigEnvelope& envelope, const VerifyKey* key) {
  if (!names_ed25519(envelope.algorithm)) {
    return fail(invalid(fmt::format("unsupported signature algorithm: {}", envelope.algorithm)));
  }
  if (key == nullptr) {
    return fail(invalid("invalid public key: this build has no organisation verification key"));
  }
  if (!decodes_as_edwards_point(*key)) {
    return fail(invalid("invalid public key: the bytes do not encode a point on the curve"));
  }
  auto decoded = decode_signature(envelope.signature);
  if (!decoded) return fail(decoded.error());
  if (decoded->size() != crypto::kEd25519SignatureSize) {
    return fail(invalid(fmt::format("malformed signature: expected {} bytes, got {}",
                                    crypto::kEd25519SignatureSize, decoded->size())));
  }
  crypto::Ed25519Signature signature{};
  std::copy(decoded->begin(), decoded->end(), signature.begin());
  // Strict: small-order keys and R points and S >= L are refused.
  if (!crypto::ed25519_verify(*key, envelope.payload, signature)) {
    return fail(invalid("config signature verification failed"));
  }
  auto config = read_config(envelope.payload);
  if (!config) {
    return fail(
        invalid(fmt::format("signed payload is not a valid config: {}", config.error().message)));
  }
  return std::move(*config);
}

Result<Config> verify_text(std::string_view envelope_text, const VerifyKey* key) {
  auto envelope = read_envelope(envelope_text);
  if (!envelope) {
    return fail(invalid(fmt::format("not a config envelope: {}", envelope.error().message)));
  }
  return verify(*envelope, key);
}

}  // namespace

Result<Config> verify_envelope_with_key(const SignedConfigEnvelope& envelope,
                                        const VerifyKey& key) {
  return verify(envelope, &key);
}

Result<Config> verify_text_with_key(std::string_view envelope_text, const VerifyKey& key) {
  return verify_text(envelope_text, &key);
}

Result<Config> verify_raw(std::string_view envelope_text) {
  const auto key = org_verify_key();
  return verify_text(envelope_text, key ? &*key : nullptr);
}

}  // namespace tandrel::managed
