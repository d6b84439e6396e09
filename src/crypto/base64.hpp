#pragma once
// Strict standard Base64: the "+/" alphabet, "=" padding required, no white
// space or other stray characters, unused trailing bits zero. Anything else
// is refused rather than read leniently.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::crypto {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The bytes of a string (binary data kept in a std::string).
std::string base64_encode(std::string_view bytes);

// The decoded bytes, or an error for any text that is not strict Base64.
Result<std::string> base64_decode(std::string_view text);

// Decodes into `out`, which the text must fill exactly; used for keys and
// seeds, so no copy of the secret is left on the heap. `out` is wiped when
// the text is refused.
Status base64_decode_exact(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tandrel::crypto
