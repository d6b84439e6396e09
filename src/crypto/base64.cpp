/*
 * Wraps libsodium's Base64 in its original-alphabet variant. Encoding sizes its output from
 * sodium_base64_encoded_len, which counts a terminating NUL that is then dropped. Both decoders go
 * through decode_into, so they accept exactly the same text.
 */
#include "crypto/base64.hpp"

#include <sodium.h>

namespace tandrel::crypto {
namespace {

TandrelError not_base64() {
  return TandrelError::invalid_config("not strict Base64");
}

// Without an end pointer the decoder refuses any character it would
// otherwise stop at, so trailing text fails the whole decode.
bool decode_into(std::string_view text, unsigned char* out, std::size_t capacity,
                 std::size_t& length) {
  // A return of 0 means success, and `length` then holds the number of bytes written.
  return sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The size includes the NUL: 5 bytes give 8 characters plus 1.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> base64_decode(std::string_view text) {
  // Three bytes per four characters, plus 3 spare; "QUJD" gets a capacity of 6 and decodes to 3
  // bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (!decode_into(text, reinterpret_cast<unsigned char*>(out.data()), out.size(), length)) {
    return fail(not_base64());
  }
  // Shrinks to the bytes actually decoded.
  out.resize(length);
  return out;
}

Status base64_decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t length = 0;
  // Text that decodes to fewer bytes is refused as well: a 32-byte key needs exactly 44
  // characters.
  if (!decode_into(text, out.data(), out.size(), length) || length != out.size()) {
    // Clears whatever part of the secret was already written.
    sodium_memzero(out.data(), out.size());
    return fail(not_base64());
  }
  return {};
}

}  // namespace tandrel::crypto
