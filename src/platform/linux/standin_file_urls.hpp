#pragma once
// File URLs and minimal bookmarks on Linux. A bookmark here is an opaque
// blob that names the absolute path of a file that existed when it was made.

#include "platform/file_urls.hpp"

namespace tandrel::platform {

class StandinFileUrls final : public FileUrls {
 public:
  std::optional<std::string> absolute_file_url(const std::string& path) override;
  std::optional<std::string> url_path(const std::string& url) override;
  // "book", the path's length as 4 little-endian bytes, then the path.
  std::optional<std::vector<std::uint8_t>> minimal_bookmark(const std::string& path) override;
};

}  // namespace tandrel::platform
