/*
 * Keeps the database file, its -wal and -shm companions and the data folder private to their
 * owner. Each file is opened without following a final link, checked to be a regular file, and
 * narrowed to 0600 through its own descriptor. Every failure to open or protect a file is reported
 * as SQLite's cannot-open error, with the OS reason in a warning log. create_data_dir makes a new
 * folder 0700 but accepts an existing folder, or a link to one, as it is.
 */
#include "store/database_files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "store/profile_store.hpp"

namespace tandrel::store {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::profile::store";
constexpr mode_t kPrivateFile = S_IRUSR | S_IWUSR;
constexpr mode_t kPrivateDir = S_IRWXU;

std::string os_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Failures to open or protect the file read as SQLite's own "cannot open"
// error; the log line says why.
TandrelError cannot_open(std::string_view what, const std::string& path, int err) {
  log::warn(kTarget, what, {{"path", path}, {"error", os_text(err)}});
  // Callers see the same code SQLite gives when it cannot open the file; the real errno is only in
  // the log.
  return TandrelError::storage(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
}

Status narrow_open_file(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(cannot_open("could not inspect database file", path, errno));
  // A FIFO, device or other non-regular file is refused, logged with EINVAL.
  if (!S_ISREG(st.st_mode)) {
    return fail(cannot_open("database file is not a regular file", path, EINVAL));
  }
  // All 07777 bits are compared, so set-id and sticky bits are cleared too; fchmod runs only on a
  // mismatch and acts on the very file just checked.
  if ((st.st_mode & 07777) != kPrivateFile && fchmod(fd, kPrivateFile) != 0) {
    return fail(cannot_open("could not make database file private", path, errno));
  }
  return {};
}

}  // namespace

namespace detail {

Status create_private_file(const std::string& path) {
  // With O_NOFOLLOW a link as the final part makes the open fail. The mode applies only when the
  // file is created; an existing file is narrowed below.
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (fd < 0) return fail(cannot_open("could not create database file", path, errno));
  Status s = narrow_open_file(fd, path);
  ::close(fd);
  return s;
}

Status restrict_database_files(const std::string& db_path) {
  // The empty suffix is the main database file itself.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = db_path + suffix;
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is then refused as not
    // regular.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      // Missing companions are skipped; any other failure stops the loop at that file.
      if (errno == ENOENT) continue;
      return fail(cannot_open("could not open database file", path, errno));
    }
    Status s = narrow_open_file(fd, path);
    ::close(fd);
    if (!s) return s;
  }
  return {};
}

}  // namespace detail

Status create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) {
    // Parents get the default mode; only the final folder is made 0700.
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(TandrelError::io(ec));
  }
  if (::mkdir(dir.c_str(), kPrivateDir) == 0) return {};
  const int mkdir_err = errno;
  struct stat st {};
  // Any mkdir error other than EEXIST is reported, and so is a failed lstat, with the mkdir errno
  // in both cases.
  if (mkdir_err != EEXIST || ::lstat(dir.c_str(), &st) != 0) {
    return fail(TandrelError::io(std::error_code(mkdir_err, std::generic_category())));
  }
  // A link is followed: it is accepted only if it resolves to a folder, whose mode is not checked.
  if (S_ISLNK(st.st_mode)) {
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(TandrelError::io(std::error_code(ENOTDIR, std::generic_category())));
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(TandrelError::io(std::error_code(ENOTDIR, std::generic_category())));
  }
  // A folder that already exists may be shared (the user may have pointed
  // the program at one): its mode is the user's, so it is only pointed out.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    log::warn(kTarget, "data directory is writable by other users",
              {{"path", dir.string()}, {"mode", fmt::format("{:o}", st.st_mode & 07777)}});
  }
  return {};
}

}  // namespace tandrel::store
