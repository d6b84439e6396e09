#include "portal/service/config_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/bounded_file.hpp"

namespace tandrel::portal {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ConfigCache::ConfigCache(std::size_t cap, std::chrono::milliseconds prune_every)
    : cap_(cap), prune_every_(prune_every) {
  watcher_ = std::thread([this] { watch(); });
}

ConfigCache::~ConfigCache() {
  {
    std::lock_guard lock(mutex_);
    leaving_ = true;
  }
  watcher_wake_.notify_all();
  watcher_.join();
}

std::optional<ConfigCache::Identity> ConfigCache::identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool ConfigCache::same(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

expected<ConfigCache::Envelope, std::error_code> ConfigCache::read(const std::string& path,
                                                                   std::size_t max_bytes) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[path];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::lock_guard reading(entry->reading);
  const auto before = identity_of(path);
  {
    std::lock_guard lock(mutex_);
    if (before && entry->kept && same(entry->kept->identity, *before)) {
      recent_.splice(recent_.begin(), recent_, entry->kept->recent);
      return entry->kept->bytes;
    }
  }
  auto read = platform::read_bounded_file(path, {.max_bytes = max_bytes});
  std::lock_guard lock(mutex_);
  if (!read) {
    // Nothing is kept for a name that has no file: asking for many names
    // costs no memory.
    if (const auto it = entries_.find(path); it != entries_.end() && it->second == entry)
      drop(path);
    return unexpected(read.error());
  }
  auto bytes = std::make_shared<const std::string>(std::move(*read));
  // Kept under what the file was before it was read: a file changed
  // meanwhile no longer matches and is read again next time.
  if (before && bytes->size() <= cap_) {
    keep(path, entry, *before, bytes);
  } else if (const auto it = entries_.find(path); it != entries_.end() && it->second == entry) {
    drop(path);
  }
  return bytes;
}

void ConfigCache::keep(const std::string& path, const std::shared_ptr<Entry>& entry,
                       const Identity& identity, const Envelope& bytes) {
  const auto it = entries_.find(path);
  // Dropped while it was read (its file pruned, or made room for others):
  // another request may be reading it into a new entry already.
  if (it == entries_.end() || it->second != entry) return;
  if (entry->kept) {
    kept_bytes_ -= entry->kept->bytes->size();
    recent_.erase(entry->kept->recent);
    entry->kept.reset();
  }
  // Room is made from the least recently asked for.
  while (!recent_.empty() && kept_bytes_ + bytes->size() > cap_) drop(recent_.back());
  const bool first = recent_.empty();
  recent_.push_front(path);
  entry->kept = Kept{identity, bytes, recent_.begin()};
  kept_bytes_ += bytes->size();
  if (first) watcher_wake_.notify_all();
}

// The entry goes from the map too: a name asked for once costs nothing
// once dropped.
void ConfigCache::drop(const std::string& path) {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return;
  const std::shared_ptr<Entry> entry = it->second;
  if (entry->kept) {
    kept_bytes_ -= entry->kept->bytes->size();
    recent_.erase(entry->kept->recent);
    entry->kept.reset();
  }
  entries_.erase(it);
}

void ConfigCache::prune() {
  // The files are looked at without the lock: requests go on meanwhile.
  std::vector<std::pair<std::string, Identity>> kept;
  {
    std::lock_guard lock(mutex_);
    kept.reserve(recent_.size());
    for (const std::string& path : recent_) {
      kept.emplace_back(path, entries_.at(path)->kept->identity);
    }
  }
  std::vector<std::string> stale;
  for (const auto& [path, identity] : kept) {
    const auto now = identity_of(path);
    if (!now || !same(*now, identity)) stale.push_back(path);
  }
  std::lock_guard lock(mutex_);
  for (const std::string& path : stale) {
    const auto it = entries_.find(path);
    if (it == entries_.end() || !it->second->kept) continue;
    // Unless it was read again meanwhile, as the file is now.
    const auto now = identity_of(path);
    if (now && same(*now, it->second->kept->identity)) continue;
    drop(path);
  }
}

void ConfigCache::watch() {
  std::unique_lock lock(mutex_);
  while (!leaving_) {
    if (recent_.empty()) {
      watcher_wake_.wait(lock);
      continue;
    }
    // At most one round each `prune_every_`, however often it is woken.
    if (watcher_wake_.wait_for(lock, prune_every_, [this] { return leaving_; })) break;
    lock.unlock();
    prune();
    lock.lock();
    // Documents dropped for their files being gone leave their memory in
    // the allocator's heaps: give it back once a good part of what was
    // kept is gone, as the front does after a burst.
    const std::size_t kept = kept_bytes_;
    lock.unlock();
    trim_.maybe(kept, std::chrono::steady_clock::now());
    lock.lock();
  }
}

std::size_t ConfigCache::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

std::size_t ConfigCache::kept_count() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

}  // namespace tandrel::portal
