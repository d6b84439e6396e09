#pragma once
// Custom file icons on Linux: the desktop keeps no per-file icons we can
// set, so they are kept in a folder of their own, where the harness and
// tests can look at them:
//   <folder>/icons.json   {"<file path>": "<image name>", ...}
//   <folder>/<image name> the image bytes
// Entries of files that no longer exist are dropped at the next change. A
// batch of icons reads and writes the record once.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_icons.hpp"

namespace tandrel::platform {

class FileIconStore final : public FileIcons {
 public:
  explicit FileIconStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  bool set_custom_icon(const std::string& path, std::string_view image) override;
  std::size_t set_custom_icons(std::span<const CustomIcon> icons) override;

  // The image bytes recorded as the file's custom icon; none when it has none.
  std::optional<std::string> custom_icon(const std::string& path) const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
};

}  // namespace tandrel::platform
