#include "managed/file_text.hpp"

#include <fmt/format.h>

#include "platform/bounded_file.hpp"

namespace tandrel::managed {

Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = platform::read_bounded_file(path.string(), {.max_bytes = max_bytes});
  if (bytes) return std::move(*bytes);
  const auto& ec = bytes.error();
  if (ec == std::errc::file_too_large) {
    return fail(TandrelError::io(fmt::format("file is larger than {} bytes", max_bytes)));
  }
  // A folder keeps the system's own error; anything else that is not a
  // regular file (a FIFO, a device) is said in words.
  if (ec == std::errc::invalid_argument) return fail(TandrelError::io("not a regular file"));
  return fail(TandrelError::io(ec));
}

}  // namespace tandrel::managed
