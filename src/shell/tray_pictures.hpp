#pragma once
// The status-bar pictures and the default window icon: uncompressed RGBA,
// 8 bits per channel, rows top to bottom. Drawn at build time by
// tools/generators/gen_tray_pictures.cpp.

#include <array>
#include <cstdint>
#include <span>

namespace tandrel::shell::pictures {

extern const std::array<std::uint8_t, 64 * 64 * 4> kPersonalPixels;
extern const std::array<std::uint8_t, 64 * 64 * 4> kWorkPixels;
// The 32x32 bundle icon: the window's icon and the status-bar icon's first
// picture.
extern const std::array<std::uint8_t, 32 * 32 * 4> kDefaultIconPixels;

struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
};

inline RgbaPicture personal() {
  return {64, 64, kPersonalPixels};
}
inline RgbaPicture work() {
  return {64, 64, kWorkPixels};
}
inline RgbaPicture default_icon() {
  return {32, 32, kDefaultIconPixels};
}

}  // namespace tandrel::shell::pictures
