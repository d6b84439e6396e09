#include "modules/desktop_shortcuts/remembered_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/bounded_file.hpp"

namespace tandrel::modules::desktop_shortcut {

namespace {

// The inode and size of the regular file (a link is followed, as a read
// would); none for anything else.
std::optional<struct stat> regular_file(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

}  // namespace

void RememberedFiles::keep(const std::string& name, ino_t inode, std::string bytes) const {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(name); it != entries_.end()) {
    held_ -= it->second.bytes.size();
    entries_.erase(it);
  }
  if (held_ + bytes.size() > budget_) return;
  held_ += bytes.size();
  entries_.emplace(name, Entry{inode, std::move(bytes)});
}

void RememberedFiles::remember(const std::filesystem::path& file, std::string bytes) const {
  const auto st = regular_file(AT_FDCWD, file.c_str());
  // A file of another size is not the one just written.
  if (!st || static_cast<std::size_t>(st->st_size) != bytes.size()) return;
  keep(file.filename().native(), st->st_ino, std::move(bytes));
}

std::optional<std::string> RememberedFiles::read(int dir_fd, const std::string& name, ino_t inode,
                                                 std::size_t max_bytes) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(name); it != entries_.end() && it->second.inode == inode) {
      return it->second.bytes;
    }
  }
  auto bytes = platform::read_bounded_file_at(dir_fd, name, {.max_bytes = max_bytes});
  if (!bytes) return std::nullopt;
  // Remembered only when the file read is still the one the listing showed.
  const auto st = regular_file(dir_fd, name.c_str());
  if (st && st->st_ino == inode && static_cast<std::size_t>(st->st_size) == bytes->size()) {
    keep(name, inode, *bytes);
  }
  return std::move(*bytes);
}

}  // namespace tandrel::modules::desktop_shortcut
