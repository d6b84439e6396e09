/*
 * Hands out each configuration file's bytes as one shared, unchangeable string. The kept copy is
 * reused only while a stat of the path still matches what was recorded before that copy was read;
 * otherwise the file is read again and the record replaced.
 */
#include "portal/config_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/bounded_file.hpp"

namespace tandrel::portal {
namespace {

// Nanoseconds count too, so two writes within the same second still differ.
bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

expected<ConfigCache::Envelope, std::error_code> ConfigCache::read(const std::string& path,
                                                                   std::size_t max_bytes) {
  struct stat before {};
  // A missing path or a non-regular file skips the kept copy, and its bytes are never kept.
  const bool found = ::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  if (found) {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(path);
    if (it != kept_.end() && it->second.device == before.st_dev &&
        it->second.inode == before.st_ino && it->second.size == before.st_size &&
        same_time(it->second.modified, before.st_mtim) &&
        same_time(it->second.changed, before.st_ctim)) {
      return it->second.bytes;
    }
  }
  auto read = platform::read_bounded_file(path, {.max_bytes = max_bytes});
  std::lock_guard lock(mutex_);
  if (!read) {
    // A failed read drops any kept copy, so a later call reads again rather than returning old
    // bytes.
    kept_.erase(path);
    return unexpected(read.error());
  }
  auto bytes = std::make_shared<const std::string>(std::move(*read));
  // Kept under what the file was before it was read: a file changed
  // meanwhile no longer matches and is read again next time.
  if (found) {
    kept_[path] = {before.st_dev,  before.st_ino,  before.st_size,
                   before.st_mtim, before.st_ctim, bytes};
  }
  return bytes;
}

}  // namespace tandrel::portal
