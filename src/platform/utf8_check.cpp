/*
 * Forwards the platform-layer UTF-8 check unchanged to the core utf8 validator.
 */
#include "platform/utf8_check.hpp"

#include "core/utf8.hpp"

namespace tandrel::platform {

bool is_valid_utf8(std::string_view bytes) {
  return utf8::is_valid(bytes);
}

}  // namespace tandrel::platform
