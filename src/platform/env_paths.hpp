#pragma once
// Path texts from the settings that refer to environment variables as
// %NAME%, and the comparison key of such a path.

#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace tandrel::platform {

// Replaces each %NAME% with the variable's value. A text with an odd number
// of '%' comes back unchanged; "%%" is a single '%'; a variable that is unset
// or not valid UTF-8 stays written as %NAME%. Names are case-sensitive and
// values are not expanded again. Never fails.
std::string expand_env_vars(std::string_view text, const Env& env);

// The comparison key of a path: expanded, '/' turned into '\', trailing '\'
// removed, then lower-cased with the full Unicode mapping. Never fails.
std::string normalize_path(std::string_view text, const Env& env);

}  // namespace tandrel::platform
