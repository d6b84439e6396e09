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

namespace tandrel::platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The file to replace: the target of a symbolic link, so the link survives.
std::string resolve_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : path;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Syncs the folder so the rename itself survives a crash; best effort.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code replace_file_atomically(const std::filesystem::path& path,
                                        std::span<const std::string_view> pieces,
                                        unsigned new_file_mode) {
  const std::string given = path.string();
  if (given.empty() || given.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const std::string target = resolve_target(given);
  const std::filesystem::path target_path(target);
  std::string folder = target_path.parent_path().string();
  if (folder.empty()) folder = ".";
  const std::string base = target_path.filename().string();

  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Leftovers of writers killed before their rename go first: after a
  // killed install one can be as large as the file, so on a full disk this
  // write may need their room.
  remove_stale_atomic_temp_files(folder);

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/" + atomic_temp_name(base, ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                existed ? 0600 : static_cast<mode_t>(new_file_mode & 07777));
    if (fd < 0 && errno != EEXIST) return last_error();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);

  std::error_code ec;
  for (const auto piece : pieces) {
    if (!ec) ec = write_all(fd, piece);
  }
  if (!ec && existed && ::fchmod(fd, old.st_mode & 07777) != 0) ec = last_error();
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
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
