#pragma once
// The organisation verification key fixed when the program is built
// (TANDREL_ORG_VERIFY_KEY). There is no way to change it at run time.

#include <optional>

#include "managed/config_signature.hpp"

namespace tandrel::managed {

// None when the build was configured without a key.
std::optional<VerifyKey> org_verify_key();

}  // namespace tandrel::managed
