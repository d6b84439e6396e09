#pragma once
// The portal's few file operations: bounded reads of files an administrator
// or a device's upload may have made large, and atomic replacement, so the
// portal never serves half of a configuration that is being re-signed.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::portal {

// Writes every byte, retrying short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// The whole file when it holds at most `limit` bytes; a larger file, a
// missing file or anything but a regular file (a folder, a FIFO, a device)
// is an error naming the path, given at once. `mode`, when given, gets the
// permission bits of the file that was read.
Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit,
                                    mode_t* mode = nullptr);

// Replaces the file with the text: a temporary file beside it, synced, then
// renamed over it. Only a regular file (or a link to one) is replaced: a
// device or a folder given by mistake (`--out /dev/full`) is refused, never
// swapped for a file.
Status write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace tandrel::portal
