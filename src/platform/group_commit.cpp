#include "platform/group_commit.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <utility>

#include "platform/atomic_temp_files.hpp"
#include "platform/file_writes.hpp"
#include "platform/private_dirs.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// This process's id, asked for once (and again in a forked child).
pid_t own_pid() {
  static pid_t pid = [] {
    ::pthread_atfork(nullptr, nullptr, [] { pid = ::getpid(); });
    return ::getpid();
  }();
  return pid;
}

// The temporary name beside `name`, the one every atomic writer of this
// program uses (so the stale ones of a killed process are recognised). A
// long name is cut so that the temporary name still fits.
std::string temp_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1);
  std::string temp = atomic_temp_name(name, own_pid(), n);
  if (temp.size() <= NAME_MAX) return temp;
  const std::size_t cut = temp.size() - NAME_MAX;
  return atomic_temp_name(std::string_view(name).substr(0, name.size() - cut), own_pid(), n);
}

}  // namespace

bool file_holds(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) == bytes.size();
  std::string buffer(same ? bytes.size() + 1 : 0, '\0');
  std::size_t got = 0;
  while (same && got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // One byte more was asked for: a file that grew meanwhile is not the same.
  return same && got == bytes.size() && std::string_view(buffer.data(), got) == bytes;
}

FileGroupCommit::~FileGroupCommit() {
  discard_temps();
  close_folders();
}

std::error_code FileGroupCommit::folder_of(const fs::path& folder, std::size_t& index) {
  const std::string key = folder.empty() ? std::string(".") : folder.native();
  if (const auto it = folder_index_.find(key); it != folder_index_.end()) {
    index = it->second;
    return {};
  }
  int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (auto ec = create_private_directories(key)) return ec;
    fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return last_errno();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_errno();
    ::close(fd);
    return ec;
  }
  folders_.push_back({key, fd, st.st_dev});
  index = folders_.size() - 1;
  folder_index_.emplace(key, index);
  return {};
}

std::error_code FileGroupCommit::stage(const fs::path& path, std::string_view bytes,
                                       mode_t new_mode, StageTarget target) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || path.native().find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  if (name.size() > NAME_MAX) return std::make_error_code(std::errc::filename_too_long);
  std::size_t folder = 0;
  if (auto ec = folder_of(path.parent_path(), folder)) return ec;
  const int dir = folders_[folder].fd;

  struct stat old {};
  mode_t mode = new_mode;
  bool existed = false;
  if (target == StageTarget::KnownNew) {
    // Nothing to look at.
  } else if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (S_ISDIR(old.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(old.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    mode = old.st_mode & 07777;
    existed = true;
  } else if (errno != ENOENT) {
    return last_errno();
  }

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_name(name);
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return last_errno();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  std::error_code ec = write_all(fd, bytes);
  // An existing file's bits exactly, whatever the umask says.
  if (!ec && existed && ::fchmod(fd, mode) != 0) ec = last_errno();
  if (::close(fd) != 0 && !ec) ec = last_errno();
  if (ec) {
    ::unlinkat(dir, temp.c_str(), 0);
    return ec;
  }
  staged_.push_back({folder, name, std::move(temp)});
  return {};
}

std::vector<FileGroupCommit::Failure> FileGroupCommit::commit() {
  std::vector<Failure> failures;
  const auto target_of = [&](const Staged& s) {
    return fs::path(folders_[s.folder].path) / s.name;
  };

  if (flush_ == GroupFlush::Durable && !staged_.empty()) {
    // One flush per file system writes every staged file's data at once.
    std::set<dev_t> flushed;
    std::error_code flush_error;
    for (const auto& folder : folders_) {
      if (!flushed.insert(folder.device).second) continue;
#ifdef __linux__
      if (::syncfs(folder.fd) != 0) flush_error = last_errno();
#else
      ::sync();
#endif
    }
    if (flush_error) {
      for (const auto& s : staged_) failures.push_back({target_of(s), flush_error});
      discard_temps();
      close_folders();
      return failures;
    }
  }

  // A file staged after another may name it (an index naming its images):
  // after a failed rename the rest keep their old content.
  std::vector<bool> renamed_in(folders_.size(), false);
  std::error_code rename_error;
  for (const auto& s : staged_) {
    const int dir = folders_[s.folder].fd;
    if (!rename_error && ::renameat(dir, s.temp.c_str(), dir, s.name.c_str()) == 0) {
      renamed_in[s.folder] = true;
      continue;
    }
    if (!rename_error) rename_error = last_errno();
    failures.push_back({target_of(s), rename_error});
    ::unlinkat(dir, s.temp.c_str(), 0);
  }
  staged_.clear();
  if (flush_ == GroupFlush::Durable) {
    // The renames themselves survive a crash once their folders are flushed.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (renamed_in[i]) ::fsync(folders_[i].fd);
    }
  }
  close_folders();
  return failures;
}

void FileGroupCommit::discard_temps() {
  for (const auto& s : staged_) ::unlinkat(folders_[s.folder].fd, s.temp.c_str(), 0);
  staged_.clear();
}

void FileGroupCommit::close_folders() {
  for (auto& folder : folders_) {
    if (folder.fd >= 0) ::close(folder.fd);
    folder.fd = -1;
  }
  folders_.clear();
  folder_index_.clear();
}

}  // namespace tandrel::platform
