#pragma once
// Desktop pictures on Linux, kept as plain files in a state folder so that
// tests and scripts can set up screens and read the pictures back:
//
//   <folder>/screens        screen identifiers, one per line, the main screen
//                           first; a missing file means one screen "main";
//                           an empty file means no screen at all
//   <folder>/<id>.url       the file URL of the screen's picture
//   <folder>/<id>.refuse    when present, setting a picture on that screen is
//                           refused with this text (trailing line end dropped)
//
// Identifiers are made of A-Z a-z 0-9 . _ - (not "." or ".."); other lines
// of the screens file are ignored.

#include <filesystem>

#include "platform/desktop_pictures.hpp"

namespace tandrel::platform {

class StandinDesktopPictures final : public DesktopPictures {
 public:
  explicit StandinDesktopPictures(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::vector<std::string> screens() override;
  std::optional<std::string> main_screen() override;
  expected<void, std::string> set_picture_url(const std::string& screen,
                                              const std::string& file_url) override;
  std::optional<std::string> picture_url(const std::string& screen) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tandrel::platform
