#pragma once
// The wallpaper module's generated pictures: a solid colour as a 256 x 256
// BMP file, generated once per colour and reused afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::modules {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" or "RRGGBB", hexadecimal digits of either case; none otherwise.
std::optional<Rgb> parse_hex_colour(std::string_view value);

// "solid-rrggbb.bmp" with lower-case digits.
std::string solid_picture_name(Rgb colour);

// The 196,662 bytes of the picture: 54 header bytes, then 256 bottom-up rows
// of 256 pixels, each pixel blue, green, red.
std::string solid_picture_bmp(Rgb colour);

}  // namespace tandrel::modules
