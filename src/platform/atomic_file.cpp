/*
 * Both public overloads end in the span overload, which writes the pieces to a fresh temporary
 * file in the target's folder, gives it the old file's permission bits, syncs it and renames it
 * over the target. Writing through link_target_or_self's result is what lets a symbolic link stay
 * while the file it points to is replaced. Any failure before the rename unlinks the temporary
 * file and returns the error.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/atomic_temp_files.hpp"
#include "platform/file_writes.hpp"

namespace tandrel::platform {
std::error_code replace_file_atomically(const std::filesystem::path& path,
                                        std::span<const std::string_view> pieces,
                                        unsigned new_file_mode) {
  const std::string given = path.string();
  // The path goes to C calls that would stop at a NUL, so such a path is refused rather than
  // silently cut short.
  if (given.empty() || given.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const std::string target = link_target_or_self(given);
  const std::filesystem::path target_path(target);
  std::string folder = target_path.parent_path().string();
  // A bare file name has an empty parent; "." puts the temporary file in the current folder.
  if (folder.empty()) folder = ".";
  const std::string base = target_path.filename().string();

  struct stat old {};
  // A missing target, or one that is not a regular file, counts as new and gets new_file_mode.
  const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Leftovers of writers killed before their rename go first: after a
  // killed install one can be as large as the file, so on a full disk this
  // write may need their room.
  remove_stale_atomic_temp_files(folder);

  // Shared by every call in the process; with the pid it gives distinct names, and EEXIST, such as
  // a leftover from an earlier process with the same pid, moves on to the next number, for up to
  // 100 tries.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/" + atomic_temp_name(base, ::getpid(), counter.fetch_add(1));
    // Over an existing file the copy stays owner-only until fchmod below copies the old bits.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                existed ? 0600 : static_cast<mode_t>(new_file_mode & 07777));
    if (fd < 0 && errno != EEXIST) return last_errno();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);

  std::error_code ec;
  for (const auto piece : pieces) {
    // After the first failure the remaining pieces are skipped.
    if (!ec) ec = write_all(fd, piece);
  }
  if (!ec && existed && ::fchmod(fd, old.st_mode & 07777) != 0) ec = last_errno();
  if (!ec && ::fsync(fd) != 0) ec = last_errno();
  // The descriptor is closed in every case; its error counts only if nothing failed before.
  if (::close(fd) != 0 && !ec) ec = last_errno();
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_errno();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  sync_folder(folder);
  return {};
}

std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file_atomically(path, bytes, 0666);
}

std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                        unsigned new_file_mode) {
  return replace_file_atomically(path, std::span<const std::string_view>(&bytes, 1), new_file_mode);
}

}  // namespace tandrel::platform
