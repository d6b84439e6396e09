#include "platform/atomic_temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

namespace tandrel::platform {
namespace {

constexpr std::string_view kTempMark = ".tmp-";

// Decimal digits as std::to_string writes them: no sign, no leading zero.
std::optional<unsigned long long> plain_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Whether the process is gone for sure: a process of another user that
// still runs answers EPERM, which counts as running.
bool process_is_gone(pid_t pid) {
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the folder `name` in `parent_fd` with everything in it; links in
// it are removed, never followed. Whether the folder went.
bool remove_tree_at(int parent_fd, const char* name, int depth) {
  constexpr int kMaxDepth = 16;
  if (depth > kMaxDepth) return false;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view inner = entry->d_name;
    if (inner == "." || inner == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      remove_tree_at(fd, entry->d_name, depth + 1);
    } else {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(listing);
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

std::size_t clear_folder(int folder_fd, int levels, StaleFolders stale_folders) {
  // fdopendir takes the descriptor over; the duplicate keeps ours for the
  // *at calls below.
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return 0;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return 0;
  }
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && stale_folders == StaleFolders::Remove && st.st_uid == me &&
        is_stale_atomic_temp(name)) {
      // A folder a killed group was making: all of it is that group's.
      if (remove_tree_at(folder_fd, entry->d_name, 0)) ++removed;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (levels <= 0) continue;
      const int inner =
          ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      removed += clear_folder(inner, levels - 1, stale_folders);
      ::close(inner);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != me || !is_stale_atomic_temp(name)) continue;
    if (::unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace

std::string atomic_temp_name(std::string_view name, pid_t pid, unsigned n) {
  std::string temp = ".";
  temp += name;
  temp += kTempMark;
  temp += std::to_string(pid);
  temp += '-';
  temp += std::to_string(n);
  return temp;
}

std::optional<pid_t> atomic_temp_owner(std::string_view file_name) {
  if (!file_name.starts_with('.')) return std::nullopt;
  const auto last_dash = file_name.rfind('-');
  if (last_dash == std::string_view::npos || !plain_number(file_name.substr(last_dash + 1))) {
    return std::nullopt;
  }
  const auto rest = file_name.substr(0, last_dash);
  const auto mark = rest.rfind(kTempMark);
  // The target's name between the leading dot and the mark is never empty.
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  const auto pid = plain_number(rest.substr(mark + kTempMark.size()));
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long long>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool is_stale_atomic_temp(std::string_view file_name) {
  const auto pid = atomic_temp_owner(file_name);
  return pid && process_is_gone(*pid);
}

std::size_t remove_stale_atomic_temp_files(const std::filesystem::path& folder, int levels,
                                           StaleFolders stale_folders) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto removed = clear_folder(fd, levels, stale_folders);
  ::close(fd);
  return removed;
}

}  // namespace tandrel::platform
