#pragma once
// Reading a whole small file that managed mode keeps or is given.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tandrel::managed {

// The bytes of a regular file of at most max_bytes. Anything else (missing,
// a folder, a FIFO, unreadable, too large) is an Io error. Never blocks on a
// FIFO or a device.
Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tandrel::managed
