#pragma once
// Custom icons of files, as the desktop shows them. Call on the main thread
// only (through on_main).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tandrel::platform {

class FileIcons {
 public:
  virtual ~FileIcons() = default;
  // Gives the file at `path` the picture in `image` (the bytes of an image
  // file: PNG, ICO, JPEG, ...) as its custom icon. False when the bytes are
  // not an image the system can show, or the icon could not be set.
  virtual bool set_custom_icon(const std::string& path, std::string_view image) = 0;

  struct CustomIcon {
    std::string path;
    std::string_view image;
  };
  // The same for many files in one go, so that a list of shortcuts costs
  // each file its own work only. Returns how many icons were set.
  virtual std::size_t set_custom_icons(std::span<const CustomIcon> icons);
};

// Whether the bytes start like an image file the desktop can show as an icon
// (PNG, ICO, CUR, GIF, JPEG, BMP, TIFF, WebP, ICNS, PDF). A cheap check of
// the leading bytes, not a full decode.
bool looks_like_image(std::string_view bytes);

}  // namespace tandrel::platform
