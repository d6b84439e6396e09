#pragma once
// Replacing many files together. Flushing each file on its own costs a disk
// round trip per file; a group writes every file to a temporary file beside
// its target first, flushes them all at once, then renames each into place
// and flushes each folder once. Readers and a crash at any moment still see
// every file either whole and old or whole and new, never a part.
//
// A folder the group makes (one asked for, or one missing on the way to a
// staged file) is made whole the same way: its files are written straight
// into a hidden folder beside it under their final names, and that folder
// is renamed into place at the commit, so its files cost one rename.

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
  // target, or straight into a folder the group makes. A missing folder on
  // the way is made by the group (as stage_folder, mode 0700). A new file
  // gets `new_mode` less the umask, an existing one keeps its permission
  // bits. Refuses a target that is anything but a regular file (a link is
  // never followed nor replaced) and a name too long for the file system.
  std::error_code stage(const std::filesystem::path& path, std::string_view bytes,
                        mode_t new_mode = 0600, StageTarget target = StageTarget::Check);

  // Makes the folder `path`, which must not exist, part of the group: a
  // temporary folder of the same temporary naming is made beside it now
  // (`mode` less the umask; missing folders above it as for stage), files
  // staged into `path` go straight into it, and the commit renames it into
  // place. It never replaces what appeared at `path` meanwhile: into a
  // folder that appeared its files are moved one by one (as if the group
  // had found it), anything else there fails them. Stage the folder before
  // its files.
  std::error_code stage_folder(const std::filesystem::path& path, mode_t mode = 0755);

  struct Failure {
    std::filesystem::path path;
    std::error_code error;
  };
  // Flushes, renames the staged files and folders into place in the order
  // they were staged, flushes their folders. Gives the files (and staged
  // folders) that were not put in place (all of them when the flush failed,
  // and everything after a failed rename, so a file staged later never
  // names one that is missing); those keep their old content.
  std::vector<Failure> commit();

  // How many files are staged.
  std::size_t size() const;

 private:
  struct Folder {
    std::string path;
    int fd = -1;
    dev_t device = 0;
    // A folder the group makes: `fd` is its temporary folder, where files
    // go under their final names.
    bool staged_new = false;
    // When a folder appeared in its place before the commit: that folder,
    // which its files are moved into.
    int merged_into = -1;
  };
  enum class Kind {
    File,        // `temp` is renamed to `name` in `folder`
    DirectFile,  // written as `name` into a folder the group makes
    NewFolder,   // the temporary folder `temp` becomes `name`; it is folders_[made]
  };
  struct Staged {
    std::size_t folder;
    std::string name;
    std::string temp;
    Kind kind = Kind::File;
    std::size_t made = 0;
  };
  std::error_code stage_direct(std::size_t folder, const std::string& name, std::string_view bytes,
                               mode_t mode);
  // Makes the temporary folder for `path` (named `name`) in folders_[parent].
  std::error_code make_folder(std::size_t parent, const std::string& name, const std::string& path,
                              mode_t mode, std::size_t& index);
  // Index of the folder in folders_, opened (or staged as a new folder when
  // missing) on first use.
  std::error_code folder_of(const std::filesystem::path& folder, std::size_t& index);
  // Puts one staged entry in place; an errno value on failure.
  int place(const Staged& s, std::vector<int>& to_flush);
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
