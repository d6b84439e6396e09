#pragma once
// Unicode lower case, here because this layer links ICU; core's text
// helpers stay free of it.

#include <string>
#include <string_view>

namespace tandrel::platform {

// Full language-neutral lower-case mapping ("İ" becomes "i" plus a
// combining dot, a final sigma becomes "ς"); invalid UTF-8 becomes U+FFFD
// first.
std::string lower_unicode(std::string_view text);

}  // namespace tandrel::platform
