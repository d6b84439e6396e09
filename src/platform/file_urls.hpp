#pragma once
// What the modules need of the system's file URLs: the absolute string of a
// file URL made from a path, the path of a URL, and minimal bookmark data
// that locates an existing file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::platform {

class FileUrls {
 public:
  virtual ~FileUrls() = default;
  // The percent-encoded "file://" URL of the path (a relative path is taken
  // from the working directory; a folder's URL ends in "/"). None when no
  // URL can be made (an empty path, or one holding a NUL byte).
  virtual std::optional<std::string> absolute_file_url(const std::string& path) = 0;
  // The decoded file-system path of a "file:" URL; none for other URLs or
  // when the URL holds no usable path.
  virtual std::optional<std::string> url_path(const std::string& url) = 0;
  // A minimal bookmark of the file at the path; none when it cannot be made
  // (the file does not exist, or the path is not usable).
  virtual std::optional<std::vector<std::uint8_t>> minimal_bookmark(const std::string& path) = 0;
};

}  // namespace tandrel::platform
