#include "platform/file_icons.hpp"

#include <array>

namespace tandrel::platform {

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

}  // namespace

std::size_t FileIcons::set_custom_icons(std::span<const CustomIcon> icons) {
  std::size_t set = 0;
  for (const auto& icon : icons) set += set_custom_icon(icon.path, icon.image) ? 1 : 0;
  return set;
}

bool looks_like_image(std::string_view b) {
  using namespace std::string_view_literals;
  static constexpr std::array kMagics = {
      "\x89PNG\r\n\x1a\n"sv,  // PNG
      "\x00\x00\x01\x00"sv,   // ICO
      "\x00\x00\x02\x00"sv,   // CUR
      "GIF87a"sv,
      "GIF89a"sv,
      "\xff\xd8\xff"sv,  // JPEG
      "BM"sv,            // BMP
      "II*\x00"sv,       // TIFF, little endian
      "MM\x00*"sv,       // TIFF, big endian
      "icns"sv,
      "%PDF"sv,
  };
  for (std::string_view magic : kMagics) {
    if (starts_with_bytes(b, magic)) return true;
  }
  // WebP: a RIFF container whose form type is WEBP.
  return b.size() >= 12 && starts_with_bytes(b, "RIFF") && b.substr(8, 4) == "WEBP";
}

}  // namespace tandrel::platform
