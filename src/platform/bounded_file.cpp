#include "platform/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_writes.hpp"

namespace tandrel::platform {
namespace {

using Failed = unexpected<std::error_code>;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A path of the process's own is opened with open() rather than openat():
// the same call to the system, but the one race detectors see as making a
// new descriptor, so a stale use of the number elsewhere is still told
// apart from this file's reads.
int open_file(int dir_fd, const char* path, int flags) {
  if (dir_fd == AT_FDCWD) return ::open(path, flags);
  return ::openat(dir_fd, path, flags);
}

}  // namespace

namespace {

expected<std::string, std::error_code> read_bounded_at(int dir_fd, const std::string& path,
                                                       const BoundedRead& limits) {
  if (path.find('\0') != std::string::npos) {
    return Failed(std::make_error_code(std::errc::invalid_argument));
  }
  // Non-blocking, so a FIFO in the file's place cannot hang the caller; the
  // flag does not change how a regular file reads.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!limits.follow_links) flags |= O_NOFOLLOW;
  const int fd = open_file(dir_fd, path.c_str(), flags);
  if (fd < 0) return Failed(last_errno());
  const Descriptor file(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failed(last_errno());
  if (S_ISDIR(info.st_mode)) return Failed(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return Failed(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::uintmax_t>(info.st_size) > limits.max_bytes) {
    return Failed(std::make_error_code(std::errc::file_too_large));
  }

  // The file may grow while it is read: the cap holds for what is read too.
  const auto size = static_cast<std::size_t>(info.st_size);
  std::string bytes;
  bytes.reserve(size + (limits.room_after ? limits.room_after(size) : 0));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(last_errno());
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limits.max_bytes) {
      return Failed(std::make_error_code(std::errc::file_too_large));
    }
  }
  return bytes;
}

}  // namespace

expected<std::string, std::error_code> read_bounded_file(const std::string& path,
                                                         const BoundedRead& limits) {
  return read_bounded_at(AT_FDCWD, path, limits);
}

expected<std::string, std::error_code> read_bounded_file_at(int dir_fd, const std::string& name,
                                                            const BoundedRead& limits) {
  return read_bounded_at(dir_fd, name, limits);
}

}  // namespace tandrel::platform
