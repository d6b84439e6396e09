#include "platform/env.hpp"

#include <cstdlib>
#include <string>

#include "platform/utf8_check.hpp"

namespace tandrel::platform {
namespace {

// A name the environment can hold: non-empty, no '=' and no NUL (either
// would make getenv look up a different variable).
bool usable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> usable_value(std::string value) {
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> ProcessEnv::get(std::string_view name) const {
  if (!usable_name(name)) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return usable_value(value);
}

std::optional<std::string> MapEnv::get(std::string_view name) const {
  if (!usable_name(name)) return std::nullopt;
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return usable_value(it->second);
}

}  // namespace tandrel::platform
