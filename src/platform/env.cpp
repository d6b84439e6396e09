/*
 * Reads the real process environment through getenv, refusing names that getenv cannot look up
 * exactly and values that are not valid UTF-8.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <string>

#include "platform/utf8_check.hpp"

namespace tandrel::platform {

bool usable_env_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> usable_env_value(std::string value) {
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::string> ProcessEnv::get(std::string_view name) const {
  if (!usable_env_name(name)) return std::nullopt;
  // A string_view need not end in a NUL, so the name is copied into a std::string for getenv.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return usable_env_value(value);
}

}  // namespace tandrel::platform
