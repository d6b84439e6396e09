#include "portal/service/known_organisations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel::portal {

namespace fs = std::filesystem;

KnownOrganisations::KnownOrganisations(fs::path config_dir, std::chrono::milliseconds refresh)
    : config_dir_(std::move(config_dir)), refresh_(refresh) {}

Lookup KnownOrganisations::look_up(std::string_view org_id) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A failed read is tried again at the next call: it is the answer to
  // that call that must not be a guess.
  if (!read_ || last_read_failed_ || now - read_at_ >= refresh_) {
    last_read_failed_ = !read_folder();
    if (!last_read_failed_) {
      read_at_ = now;
      read_ = true;
    }
  }
  if (names_.find(org_id) != names_.end()) return Lookup::known;
  return last_read_failed_ ? Lookup::could_not_look : Lookup::unknown;
}

bool KnownOrganisations::read_folder() {
  // The system's own listing, so that why it failed is plain: a folder that
  // is not there is empty, one that could not be opened is not. Opened
  // with open(), not opendir() (which calls openat() within): race
  // detectors see open() make a new descriptor, and so still tell a stale
  // use of its number elsewhere from this listing.
  const int fd = ::open(config_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    const bool absent = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    if (fd >= 0) ::close(fd);
    if (absent) names_.clear();
    return absent;
  }
  std::set<std::string, std::less<>> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    // Followed like the configuration's own read: a link to a file counts.
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      names.emplace(name.substr(0, name.size() - 5));
    }
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  if (complete) names_ = std::move(names);
  return complete;
}

}  // namespace tandrel::portal
