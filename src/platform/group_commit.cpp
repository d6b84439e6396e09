/*
 * Writes a group of files and new folders beside their targets under temporary names, then makes
 * them visible by renames in staging order. Each parent folder is opened once through folder_of
 * and kept in folders_ by path. Each staged entry keeps that folder's index, the final name, the
 * temporary name and its kind. commit optionally flushes data, renames until the first failure,
 * removes whatever was not placed and closes every descriptor; the destructor cleans up the same
 * way without renaming.
 */
#include "platform/group_commit.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <utility>

#include "platform/atomic_temp_files.hpp"
#include "platform/file_writes.hpp"
#include "platform/rename_no_replace.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// This process's id, asked for once (and again in a forked child).
pid_t own_pid() {
  // The atfork child handler refreshes the cached id, so a forked child's temporary names carry
  // its own pid.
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
  // The counter makes successive names for one target differ; callers still create exclusively and
  // retry on EEXIST.
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1);
  std::string temp = atomic_temp_name(name, own_pid(), n);
  if (temp.size() <= NAME_MAX) return temp;
  // Only the target's part is cut: a temporary name 270 bytes long, with NAME_MAX 255, loses 15
  // bytes of the target name.
  const std::size_t cut = temp.size() - NAME_MAX;
  return atomic_temp_name(std::string_view(name).substr(0, name.size() - cut), own_pid(), n);
}

// Whether `name`, the last part of `path`, can name a file in a folder.
std::error_code check_target_name(const fs::path& path, const std::string& name) {
  // Empty, "." and ".." name no file in the folder, and a NUL would cut the path short at the
  // system call.
  if (name.empty() || name == "." || name == ".." || path.native().find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  if (name.size() > NAME_MAX) return std::make_error_code(std::errc::filename_too_long);
  return {};
}

}  // namespace

bool file_holds(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from blocking, so
  // both read as not holding the bytes.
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

// An uncommitted group leaves nothing behind: staged entries are removed before the descriptors
// they are named relative to are closed.
FileGroupCommit::~FileGroupCommit() {
  discard_temps();
  close_folders();
}

// Gives, through `index`, the folders_ slot of a folder, opening each path at most once per group;
// an empty path means ".".
std::error_code FileGroupCommit::folder_of(const fs::path& folder, std::size_t& index) {
  const std::string key = folder.empty() ? std::string(".") : folder.native();
  if (const auto it = folder_index_.find(key); it != folder_index_.end()) {
    index = it->second;
    return {};
  }
  const int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A missing folder is staged with its missing parents: for a/b/c with only a present, b is made
  // in a and c inside b's temporary folder.
  if (fd < 0 && errno == ENOENT) {
    // Made by the group, as are the missing folders above it.
    const fs::path path(key);
    const std::string name = path.filename().native();
    if (check_target_name(path, name))
      return std::make_error_code(std::errc::no_such_file_or_directory);
    std::size_t parent = 0;
    if (auto ec = folder_of(path.parent_path(), parent)) return ec;
    return make_folder(parent, name, key, 0700, index);
  }
  if (fd < 0) return last_errno();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_errno();
    ::close(fd);
    return ec;
  }
  // The device lets commit flush each file system only once.
  folders_.push_back({key, fd, st.st_dev});
  index = folders_.size() - 1;
  folder_index_.emplace(key, index);
  return {};
}

// The folder is made under a temporary name and recorded twice. In folders_ it is marked
// staged_new, so files staged in it go in directly; in staged_ it is a NewFolder for commit to
// rename.
std::error_code FileGroupCommit::make_folder(std::size_t parent, const std::string& name,
                                             const std::string& path, mode_t mode,
                                             std::size_t& index) {
  const int parent_fd = folders_[parent].fd;
  std::string temp;
  bool made = false;
  // Only EEXIST moves on to another name, for up to 100 tries.
  for (int attempt = 0; attempt < 100 && !made; ++attempt) {
    temp = temp_name(name);
    if (::mkdirat(parent_fd, temp.c_str(), mode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return last_errno();
    }
  }
  if (!made) return std::make_error_code(std::errc::file_exists);
  // If the folder just made cannot be opened without following a link, it is removed again.
  const int fd = ::openat(parent_fd, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const auto ec = last_errno();
    ::unlinkat(parent_fd, temp.c_str(), AT_REMOVEDIR);
    return ec;
  }
  folders_.push_back({path, fd, folders_[parent].device, /*staged_new=*/true});
  index = folders_.size() - 1;
  folder_index_.emplace(path, index);
  staged_.push_back({parent, name, temp, Kind::NewFolder, index});
  return {};
}

// Writes the bytes to a fresh temporary file beside the target; the target is untouched until
// commit renames over it.
std::error_code FileGroupCommit::stage(const fs::path& path, std::string_view bytes,
                                       mode_t new_mode, StageTarget target) {
  const std::string name = path.filename().native();
  if (auto ec = check_target_name(path, name)) return ec;
  std::size_t folder = 0;
  if (auto ec = folder_of(path.parent_path(), folder)) return ec;
  // Nobody sees a folder made by this group before commit, so its files take their final names at
  // once.
  if (folders_[folder].staged_new) return stage_direct(folder, name, bytes, new_mode);
  const int dir = folders_[folder].fd;

  struct stat old {};
  mode_t mode = new_mode;
  bool existed = false;
  // KnownNew skips the look, so `new_mode` is used and commit's rename replaces whatever is there.
  if (target == StageTarget::KnownNew) {
    // Nothing to look at.
  } else if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (S_ISDIR(old.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(old.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // An existing file's permission bits carry over, setuid, setgid and sticky included.
    mode = old.st_mode & 07777;
    existed = true;
  } else if (errno != ENOENT) {
    return last_errno();
  }

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_name(name);
    // O_EXCL never reuses a file already there under that name.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return last_errno();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  std::error_code ec = write_all(fd, bytes);
  // An existing file's bits exactly, whatever the umask says.
  if (!ec && existed && ::fchmod(fd, mode) != 0) ec = last_errno();
  if (::close(fd) != 0 && !ec) ec = last_errno();
  // A partial temporary file is removed and nothing is recorded.
  if (ec) {
    ::unlinkat(dir, temp.c_str(), 0);
    return ec;
  }
  staged_.push_back({folder, name, std::move(temp)});
  return {};
}

// Files inside a group-made folder are recorded as DirectFile, so discard_temps can remove them
// and commit can move them if the folder is merged.
std::error_code FileGroupCommit::stage_direct(std::size_t folder, const std::string& name,
                                              std::string_view bytes, mode_t mode) {
  const int dir = folders_[folder].fd;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::openat(dir, name.c_str(), flags, mode);
  bool again = false;
  if (fd < 0 && errno == EEXIST) {
    // Staged twice: nobody sees the folder yet, the later bytes win.
    ::unlinkat(dir, name.c_str(), 0);
    fd = ::openat(dir, name.c_str(), flags, mode);
    again = true;
  }
  if (fd < 0) return last_errno();
  std::error_code ec = write_all(fd, bytes);
  if (::close(fd) != 0 && !ec) ec = last_errno();
  if (ec) {
    ::unlinkat(dir, name.c_str(), 0);
    // The file is gone, so the entry recorded at the first staging is dropped as well.
    if (again) {
      std::erase_if(staged_, [&](const Staged& s) { return s.folder == folder && s.name == name; });
    }
    return ec;
  }
  if (!again) staged_.push_back({folder, name, {}, Kind::DirectFile});
  return {};
}

// Fails with EEXIST when the group already knows the path or when anything of that name exists on
// disk.
std::error_code FileGroupCommit::stage_folder(const fs::path& path, mode_t mode) {
  const std::string name = path.filename().native();
  if (auto ec = check_target_name(path, name)) return ec;
  if (folder_index_.contains(path.native())) return std::make_error_code(std::errc::file_exists);
  std::size_t parent = 0;
  if (auto ec = folder_of(path.parent_path(), parent)) return ec;
  struct stat st {};
  if (::fstatat(folders_[parent].fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_errno();
  std::size_t index = 0;
  return make_folder(parent, name, path.native(), mode, index);
}

// Counts staged files; folders made for them are left out.
std::size_t FileGroupCommit::size() const {
  return static_cast<std::size_t>(std::count_if(
      staged_.begin(), staged_.end(), [](const Staged& s) { return s.kind != Kind::NewFolder; }));
}

// Carries out one staged entry and returns 0 or the failing call's errno; each folder that
// received a rename goes once into to_flush.
int FileGroupCommit::place(const Staged& s, std::vector<int>& to_flush) {
  const Folder& folder = folders_[s.folder];
  const int from = folder.fd;
  // A folder merged into one that someone else made has its files renamed out into that folder
  // instead.
  const int to = folder.merged_into >= 0 ? folder.merged_into : folder.fd;
  switch (s.kind) {
    case Kind::File:
      if (::renameat(from, s.temp.c_str(), to, s.name.c_str()) != 0) return errno;
      break;
    case Kind::DirectFile:
      if (folder.merged_into < 0) return 0;  // in place with its folder
      if (::renameat(from, s.name.c_str(), to, s.name.c_str()) != 0) return errno;
      break;
    case Kind::NewFolder:
      if (rename_no_replace(from, s.temp.c_str(), to, s.name.c_str()) == 0) break;
      if (errno != EEXIST && errno != ENOTEMPTY) return errno;
      // Someone made the folder meanwhile: its files are moved into it.
      folders_[s.made].merged_into =
          ::openat(to, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A folder's entry is recorded before any entry inside it, so merged_into is set before its
      // files are placed; commit removes the emptied temporary name afterwards.
      return folders_[s.made].merged_into < 0 ? EEXIST : 0;
  }
  if (std::find(to_flush.begin(), to_flush.end(), to) == to_flush.end()) to_flush.push_back(to);
  return 0;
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
      // Folders on one device share one flush: three folders on two file systems cost two calls.
      if (!flushed.insert(folder.device).second) continue;
#ifdef __linux__
      if (::syncfs(folder.fd) != 0) flush_error = last_errno();
#else
      ::sync();
#endif
    }
    // A failed flush renames nothing: every staged entry is reported and removed.
    if (flush_error) {
      for (const auto& s : staged_) failures.push_back({target_of(s), flush_error});
      discard_temps();
      close_folders();
      return failures;
    }
  }

  // A file staged after another may name it (an index naming its images):
  // after a failed rename the rest keep their old content.
  std::vector<int> to_flush;
  std::error_code rename_error;
  std::vector<Staged> not_placed;
  std::vector<std::pair<int, std::string>> merged;  // emptied temporary folders
  // After the first failure, later entries are not tried; each is reported with that error and
  // kept for discard_temps.
  for (auto& s : staged_) {
    if (!rename_error) {
      if (const int error = place(s, to_flush); error != 0) {
        rename_error = std::error_code(error, std::generic_category());
      } else {
        if (s.kind == Kind::NewFolder && folders_[s.made].merged_into >= 0)
          merged.emplace_back(folders_[s.folder].fd, s.temp);
        continue;
      }
    }
    failures.push_back({target_of(s), rename_error});
    not_placed.push_back(std::move(s));
  }
  // Placed entries are dropped first, so discard_temps removes only what was never renamed.
  staged_ = std::move(not_placed);
  discard_temps();
  // Inner folders first.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it)
    ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
  if (flush_ == GroupFlush::Durable) {
    // The renames themselves survive a crash once their folders are flushed.
    for (const int fd : to_flush) ::fsync(fd);
  }
  close_folders();
  return failures;
}

// Errors are ignored, and staged_ is empty afterwards.
void FileGroupCommit::discard_temps() {
  // Backwards: a staged folder's files go before the folder itself.
  for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
    const int dir = folders_[it->folder].fd;
    switch (it->kind) {
      case Kind::File:
        ::unlinkat(dir, it->temp.c_str(), 0);
        break;
      case Kind::DirectFile:
        ::unlinkat(dir, it->name.c_str(), 0);
        break;
      case Kind::NewFolder:
        ::unlinkat(dir, it->temp.c_str(), AT_REMOVEDIR);
        break;
    }
  }
  staged_.clear();
}

// Each folder descriptor and merged-into descriptor is closed and all folders are forgotten, so
// the destructor afterwards does nothing.
void FileGroupCommit::close_folders() {
  for (auto& folder : folders_) {
    if (folder.fd >= 0) ::close(folder.fd);
    if (folder.merged_into >= 0) ::close(folder.merged_into);
  }
  folders_.clear();
  folder_index_.clear();
}

}  // namespace tandrel::platform
