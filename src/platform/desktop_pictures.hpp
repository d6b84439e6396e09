#pragma once
// The desktop pictures of the attached screens, as the windowing system
// keeps them: one picture (a file URL) per screen. Call on the main thread
// only (through on_main).

#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tandrel::platform {

class DesktopPictures {
 public:
  virtual ~DesktopPictures() = default;
  // Opaque identifiers of the attached screens, in the system's order.
  virtual std::vector<std::string> screens() = 0;
  // The screen with the menu bar; none when no screen is attached.
  virtual std::optional<std::string> main_screen() = 0;
  // Shows the picture at the file URL on the screen. On refusal, the
  // system's description of the error.
  virtual expected<void, std::string> set_picture_url(const std::string& screen,
                                                      const std::string& file_url) = 0;
  // The URL of the screen's picture; none when the system knows none.
  virtual std::optional<std::string> picture_url(const std::string& screen) = 0;
};

}  // namespace tandrel::platform
