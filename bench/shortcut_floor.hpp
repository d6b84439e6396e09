#pragma once
// The floor for the desktop shortcuts benchmark: the least a program can do
// to put the same bytes durably on disk. It writes every file straight
// under its final name, flushes the file system once and each folder once;
// no temporary files, renames, reads or checks. A switch costs at least
// this much; the module is judged by how far above it stays.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::bench {

// A file a switch wrote: its path relative to the machine's root, its bytes.
using WrittenFile = std::pair<std::filesystem::path, std::string>;

// The open folder of `file`, made and opened the first time it is asked for.
inline int open_folder_of(std::map<std::filesystem::path, int>& folders,
                          const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  auto it = folders.find(folder);
  if (it == folders.end()) {
    std::filesystem::create_directories(folder);
    it = folders.emplace(folder, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY)).first;
  }
  return it->second;
}

// Writes the files below `root` (which must not hold them yet) as one group.
inline void write_floor_group(const std::filesystem::path& root,
                              const std::vector<WrittenFile>& files) {
  std::map<std::filesystem::path, int> folders;
  for (const auto& [relative, bytes] : files) {
    const int folder_fd = open_folder_of(folders, root / relative);
    const int fd = ::openat(folder_fd, relative.filename().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    ::close(fd);
  }
  if (!folders.empty()) ::syncfs(folders.begin()->second);
  for (const auto& [folder, fd] : folders) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace tandrel::bench
