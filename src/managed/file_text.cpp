#include "managed/file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tandrel::managed {

namespace {

TandrelError errno_error(int code) {
  return TandrelError::io(std::error_code(code, std::generic_category()));
}

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno_error(errno));
  Descriptor file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(TandrelError::io("not a regular file"));
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return fail(TandrelError::io(fmt::format("file is larger than {} bytes", max_bytes)));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      return fail(TandrelError::io(fmt::format("file is larger than {} bytes", max_bytes)));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tandrel::managed
