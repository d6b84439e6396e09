#pragma once
// Reading a whole file that someone else controls: never more than a cap,
// never blocking on a FIFO or device put in the file's place, and, where
// the caller says so, never through a symbolic link.

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "core/expected.hpp"

namespace tandrel::platform {

struct BoundedRead {
  // Larger files are refused (std::errc::file_too_large) without reading
  // past the cap.
  std::size_t max_bytes = 0;
  // False: a symbolic link as the last path component is refused (ELOOP).
  bool follow_links = true;
  // Given the file's size, how much room to keep free after its bytes in the
  // returned string, so a caller can append to it without another copy.
  std::function<std::size_t(std::size_t)> room_after = {};
};

// The file's bytes. Fails with the system's error (ENOENT when missing,
// EISDIR for a folder, EINVAL for anything else that is not a regular
// file, EFBIG past the cap).
expected<std::string, std::error_code> read_bounded_file(const std::string& path,
                                                         const BoundedRead& limits);

// The same for a file named relative to an open folder: reading many files
// of one folder then walks its path only once.
expected<std::string, std::error_code> read_bounded_file_at(int dir_fd, const std::string& name,
                                                            const BoundedRead& limits);

}  // namespace tandrel::platform
