#include "portal/service/config_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/bounded_file.hpp"

namespace tandrel::portal {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

expected<ConfigCache::Envelope, std::error_code> ConfigCache::read(const std::string& path,
                                                                   std::size_t max_bytes) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[path];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::lock_guard lock(entry->mutex);
  struct stat before {};
  const bool found = ::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  const auto& kept = entry->kept;
  if (found && kept && kept->device == before.st_dev && kept->inode == before.st_ino &&
      kept->size == before.st_size && same_time(kept->modified, before.st_mtim) &&
      same_time(kept->changed, before.st_ctim)) {
    return kept->bytes;
  }
  auto read = platform::read_bounded_file(path, {.max_bytes = max_bytes});
  if (!read) {
    // Nothing is kept for a name that has no file: asking for many names
    // costs no memory.
    entry->kept.reset();
    std::lock_guard map_lock(mutex_);
    if (const auto it = entries_.find(path); it != entries_.end() && it->second == entry) {
      entries_.erase(it);
    }
    return unexpected(read.error());
  }
  auto bytes = std::make_shared<const std::string>(std::move(*read));
  // Kept under what the file was before it was read: a file changed
  // meanwhile no longer matches and is read again next time.
  if (found) {
    entry->kept =
        Kept{before.st_dev, before.st_ino, before.st_size, before.st_mtim, before.st_ctim, bytes};
  } else {
    entry->kept.reset();
  }
  return bytes;
}

}  // namespace tandrel::portal
