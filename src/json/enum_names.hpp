#pragma once
// JSON names of the enumerations, in declaration order (index = value).

#include <string_view>

namespace tandrel::json {

inline constexpr std::string_view kModeNames[] = {"personal", "work"};
inline constexpr std::string_view kWallpaperSourceNames[] = {"url", "file", "color"};
inline constexpr std::string_view kAppearanceNames[] = {"light", "dark"};
inline constexpr std::string_view kCloseActionNames[] = {"minimise", "close"};

template <class E, std::size_t N>
constexpr std::string_view enum_name(const std::string_view (&names)[N], E value) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace tandrel::json
