/*
 * Implements the portal's bounded file reads and atomic replacement on raw descriptors.
 * read_small_file refuses anything fstat does not call a regular file, then reads in 16 KiB chunks
 * and fails once the total would pass the limit. write_file_atomically writes a randomly named
 * sibling, syncs it and renames it over the target, unlinking the sibling on any failure after it
 * is made.
 */
#include "portal/service/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "crypto/random.hpp"
#include "platform/file_writes.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;

TandrelError file_error(const fs::path& file, const char* what, int err) {
  return TandrelError::io(std::string(what) + " " + file.string() + ": " + std::strerror(err));
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  if (const auto ec = platform::write_all(fd, bytes))
    return fail(TandrelError::io("write failed: " + ec.message()));
  return {};
}

Result<std::string> read_small_file(const fs::path& file, std::size_t limit, mode_t* mode) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the mode check
  // below then refuses it. A regular file's reads ignore the flag.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(file_error(file, "cannot read", errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(file_error(file, "cannot read", err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(TandrelError::io("cannot read " + file.string() + ": not a regular file"));
  }
  if (mode != nullptr) *mode = st.st_mode & 07777;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(file_error(file, "cannot read", err));
    }
    if (n == 0) break;
    // Checked before appending, so a file of exactly `limit` bytes passes; with limit 20000, reads
    // of 16384 then 16384 give 32768 and fail without keeping the second chunk.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return fail(
          TandrelError::io(file.string() + " is larger than " + std::to_string(limit) + " bytes"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status write_file_atomically(const fs::path& file, std::string_view text, mode_t mode) {
  struct stat existing {};
  // stat follows links, so a link to a regular file passes; a missing target passes too and is
  // simply created.
  if (::stat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return fail(TandrelError::io("cannot replace " + file.string() + ": not a regular file"));
  }
  std::array<std::uint8_t, 8> nonce{};
  if (auto r = crypto::random_bytes(nonce); !r) return fail(r.error());
  fs::path temp = file;
  temp += ".tmp-" + text::hex_lower(nonce);
  // O_EXCL makes a name collision fail instead of reusing a file, and O_NOFOLLOW refuses a link at
  // the temporary name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(file_error(temp, "cannot create", errno));
  Status written = write_all(fd, text);
  // Set again because open's mode is reduced by the umask.
  if (written && ::fchmod(fd, mode) != 0) written = fail(file_error(temp, "cannot chmod", errno));
  if (written && ::fsync(fd) != 0) written = fail(file_error(temp, "cannot sync", errno));
  ::close(fd);
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) {
    written = fail(file_error(file, "cannot replace", errno));
  }
  // Covers write, chmod, sync and rename failures alike.
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace tandrel::portal
