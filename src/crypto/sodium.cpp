#include "crypto/sodium.hpp"

#include <sodium.h>

namespace tandrel::crypto {

// sodium_init returns a negative value only on failure; a repeated call returns 1 and still counts
// as ready.
Status ensure_ready() {
  if (sodium_init() < 0) return fail(TandrelError::io("the secure random source is unavailable"));
  return {};
}

}  // namespace tandrel::crypto
