/*
 * Compares paths by their components without touching the file system, and clears ".webloc"
 * shortcut files from Desktop folders. Each folder is opened with O_NOFOLLOW and handled through
 * that descriptor, so a link in a folder's place is refused. remove_managed_folder empties a
 * folder through remove_shortcuts_except and then tries rmdir, and remove_stale_staged_folders
 * applies it to each stale temporary folder found on the Desktop.
 */
#include "modules/desktop_shortcuts/desktop_shortcut_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/atomic_temp_files.hpp"

namespace tandrel::modules::desktop_shortcut {

namespace fs = std::filesystem;

namespace {

struct Components {
  bool absolute = false;
  std::vector<std::string> names;
};

// Splits on '/', dropping empty and "." parts but keeping "..", so "/a//./b/" gives absolute with
// {a, b}. The loop runs up to at == size, so a last part without a trailing slash is still taken.
Components components_of(const fs::path& p) {
  Components out;
  const std::string& s = p.native();
  out.absolute = !s.empty() && s.front() == '/';
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t end = std::min(s.find('/', at), s.size());
    std::string name = s.substr(at, end - at);
    if (!name.empty() && name != ".") out.names.push_back(std::move(name));
    at = end + 1;
  }
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  const Components ca = components_of(a);
  const Components cb = components_of(b);
  return ca.absolute == cb.absolute && ca.names == cb.names;
}

// Only the candidate is checked for "..": "/d/x" is a direct child of "/d", while "/d/.." is not,
// though both have one more part.
bool is_direct_child(const fs::path& parent, const fs::path& candidate) {
  const Components cp = components_of(parent);
  const Components cc = components_of(candidate);
  if (cp.absolute != cc.absolute || cc.names.size() != cp.names.size() + 1) return false;
  for (const auto& name : cc.names) {
    if (name == "..") return false;
  }
  return std::equal(cp.names.begin(), cp.names.end(), cc.names.begin());
}

std::set<std::string> shortcut_names_in(const fs::path& folder) {
  std::set<std::string> names;
  bool leftovers = false;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return names;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // A name that is just ".webloc" (seven bytes) is not taken as a shortcut.
    if (name.size() > 7 && name.ends_with(".webloc")) names.emplace(name);
    if (platform::atomic_temp_owner(name)) leftovers = true;
  }
  ::closedir(dir);
  // A switch killed mid-write left its temporary files on the Desktop;
  // the program's own folders are cleared at start-up, this one is not.
  if (leftovers) platform::remove_stale_atomic_temp_files(folder);
  return names;
}

void remove_shortcuts_except(const fs::path& folder, const std::set<std::string>& keep) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;  // missing, a link or not a folder: nothing of ours
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> shortcuts;
  // The listing is read to its end before anything is unlinked, so removals never interleave with
  // reading the directory stream.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 7 && name.ends_with(".webloc") && !keep.contains(std::string(name)))
      shortcuts.emplace_back(name);
  }
  for (const auto& name : shortcuts) {
    struct stat st {};
    // The check does not follow links, so only regular files are removed; links and subfolders
    // with the suffix stay. Both calls resolve names against the opened folder, not the path.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

void remove_stale_staged_folders(const fs::path& desktop) {
  DIR* dir = ::opendir(desktop.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    // Only folders of this program's temporary naming whose maker is gone.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (platform::is_stale_atomic_temp(entry->d_name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : stale) remove_managed_folder(desktop / name);
}

void remove_managed_folder(const fs::path& folder) {
  // An empty keep set removes every regular ".webloc" file directly inside the folder.
  remove_shortcuts_except(folder, {});
  // Fails, as wanted, while anything else is left inside, or when the
  // folder was swapped for a link meanwhile.
  ::rmdir(folder.c_str());
}

}  // namespace tandrel::modules::desktop_shortcut
