#pragma once
// Replacing a file's content in one step, so that a crash or a full disk in
// the middle never leaves a part-written file behind under the real name.

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace tandrel::platform {

// Writes the bytes to a new file beside the target, syncs it and renames it
// over the target: readers see the old content or the new, never a part.
// An existing file keeps its permission bits; a new one gets 0666 less the
// umask. When the target is a symbolic link, the file it points to is
// replaced and the link stays. On failure the target is untouched and the
// temporary file is removed. A path holding a NUL byte is refused.
// Temporary files that killed writers left in the target's folder (see
// atomic_temp_files.hpp) are removed first.
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// As above; a new file gets this mode less the umask instead of 0666 (the
// program's private files: kPrivateFileMode).
inline constexpr unsigned kPrivateFileMode = 0600;
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                        unsigned new_file_mode);

// The same, with the content given as pieces written one after another.
std::error_code replace_file_atomically(const std::filesystem::path& path,
                                        std::span<const std::string_view> pieces,
                                        unsigned new_file_mode);

}  // namespace tandrel::platform
