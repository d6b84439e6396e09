#pragma once
// Small files of one folder (the icon cache) read once and then kept in
// memory: each switch sets every shortcut's icon again, and reading a
// thousand cached icons costs far more than listing their folder. The
// folder is the program's own and its files are only ever replaced whole
// (a new file renamed over the old), so a file still under the inode it
// had when its bytes were read (the folder's listing tells, at no cost per
// file) still holds those bytes; a file replaced since is read again.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tandrel::modules::desktop_shortcut {

class RememberedFiles {
 public:
  // Keeps at most `budget` bytes; files beyond it are read every time.
  explicit RememberedFiles(std::size_t budget) : budget_(budget) {}

  // The bytes of the regular file `name` in the open folder `dir_fd`,
  // which its listing showed under `inode`, up to `max_bytes`; none when it
  // cannot be read or is larger. Safe to call from several threads.
  std::optional<std::string> read(int dir_fd, const std::string& name, ino_t inode,
                                  std::size_t max_bytes) const;

  // Remembers the bytes just written to `file`, so its first read needs none.
  void remember(const std::filesystem::path& file, std::string bytes) const;

 private:
  struct Entry {
    ino_t inode = 0;
    std::string bytes;
  };
  // Keeps the bytes under the name, as far as the budget allows.
  void keep(const std::string& name, ino_t inode, std::string bytes) const;

  std::size_t budget_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Entry> entries_;
  mutable std::size_t held_ = 0;
};

}  // namespace tandrel::modules::desktop_shortcut
