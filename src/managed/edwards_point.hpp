#pragma once
// Whether 32 bytes decode as a compressed Edwards25519 point: the low 255
// bits are y, and some x must satisfy the curve equation for it. This is
// only the decoding; small-order and non-canonical encodings decode here
// and are refused later by the strict signature check. libsodium offers no
// decode-only call (its point validation also refuses small-order points).

#include <array>
#include <cstdint>

namespace tandrel::managed {

bool decodes_as_edwards_point(const std::array<std::uint8_t, 32>& bytes);

}  // namespace tandrel::managed
