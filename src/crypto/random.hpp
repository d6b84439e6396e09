#pragma once
// Bytes from the system's secure random source, and wiping secrets.

#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"

namespace tandrel::crypto {

// Fills `out` with secure random bytes; fails only when the source is
// unavailable.
Status random_bytes(std::span<std::uint8_t> out);

// Overwrites the bytes so the optimiser cannot drop the write.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

}  // namespace tandrel::crypto
