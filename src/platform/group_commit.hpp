#pragma once
// Replacing many files together. Flushing each file on its own costs a disk
// round trip per file; a group writes every file to a temporary file beside
// its target first, flushes them all at once, then renames each into place
// and flushes each folder once. Readers and a crash at any moment still see
// every file either whole and old or whole and new, never a part.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tandrel::platform {

enum class GroupFlush {
  // Flushed before the renames and the folders after: the files survive a
  // crash once the commit returns.
  Durable,
  // Renamed without any flush: for copies that can be fetched again (a
  // cache), where losing the newest after a crash costs a download only.
  None,
};

// What the caller knows about the target before staging.
enum class StageTarget {
  // Looked at: only a regular file is replaced, and it keeps its mode.
  Check,
  // Known to be missing (from a listing of its folder just made): not
  // looked at again; should something have appeared there meanwhile, the
  // rename replaces it (a link is replaced, never followed).
  KnownNew,
};

class FileGroupCommit {
 public:
  explicit FileGroupCommit(GroupFlush flush = GroupFlush::Durable) : flush_(flush) {}
  // Removes the temporary files of a group that was never committed.
  ~FileGroupCommit();
  FileGroupCommit(const FileGroupCommit&) = delete;
  FileGroupCommit& operator=(const FileGroupCommit&) = delete;

  // Writes the bytes to a temporary file ".<name>.tmp-<pid>-<n>" beside the
  // target; missing folders on the way are created 0700
  // (create_private_directories). A new file gets
  // `new_mode` less the umask, an existing one keeps its permission bits.
  // Refuses a target that is anything but a regular file (a link is never
  // followed nor replaced) and a name too long for the file system.
  std::error_code stage(const std::filesystem::path& path, std::string_view bytes,
                        mode_t new_mode = 0600, StageTarget target = StageTarget::Check);

  struct Failure {
    std::filesystem::path path;
    std::error_code error;
  };
  // Flushes, renames the staged files into place in the order they were
  // staged, flushes their folders. Gives the files that were not replaced
  // (all of them when the flush failed, and every file after a failed
  // rename, so a file staged later never names one that is missing); those
  // keep their old content.
  std::vector<Failure> commit();

  std::size_t size() const { return staged_.size(); }

 private:
  struct Folder {
    std::string path;
    int fd = -1;
    dev_t device = 0;
  };
  struct Staged {
    std::size_t folder;
    std::string name;
    std::string temp;
  };
  // Index of the folder in folders_, opened (and created) on first use.
  std::error_code folder_of(const std::filesystem::path& folder, std::size_t& index);
  void discard_temps();
  void close_folders();

  GroupFlush flush_;
  std::vector<Folder> folders_;
  std::unordered_map<std::string, std::size_t> folder_index_;
  std::vector<Staged> staged_;
};

// Whether the regular file at `path` (a link is not followed) holds exactly
// these bytes, so writing them again would change nothing.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tandrel::platform
