#pragma once
// Custom icons of files, as the desktop shows them. Call on the main thread
// only (through on_main).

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
};

// Whether the bytes start like an image file the desktop can show as an icon
// (PNG, ICO, CUR, GIF, JPEG, BMP, TIFF, WebP, ICNS, PDF). A cheap check of
// the leading bytes, not a full decode.
bool looks_like_image(std::string_view bytes);

}  // namespace tandrel::platform
