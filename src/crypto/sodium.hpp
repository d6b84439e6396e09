#pragma once
// The libsodium wrappers every part of the program uses for Base64, random
// bytes, hashing and signatures. Nothing else includes <sodium.h>.

#include "core/error.hpp"

namespace tandrel::crypto {

// Makes sure the library is initialised (safe to call any number of times,
// from any thread). Fails when the system's secure random source is
// unavailable.
Status ensure_ready();

}  // namespace tandrel::crypto
