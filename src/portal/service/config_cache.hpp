#pragma once
// The organisations' configuration envelopes, each kept once in memory and
// handed out by reference: many answers of one large envelope waiting on
// slow clients hold it once, not once each. A file that changed (another
// inode, size, modification or change time) is read again.
//
// What is kept is bounded: at most `cap` bytes of envelopes, the least
// recently asked for going first (a single envelope larger than the cap is
// served but not kept), and nothing of a file that is gone or changed: a
// watcher stats what is kept once every `prune_every`, whether or not the
// file is asked for again, and sleeps while nothing is kept. An answer
// still holding a dropped envelope keeps it alive until it is written.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/expected.hpp"
#include "portal/front/memory_trim.hpp"

namespace tandrel::portal {

class ConfigCache {
 public:
  using Envelope = std::shared_ptr<const std::string>;

  static constexpr std::size_t kDefaultCap = std::size_t{16} << 20;

  explicit ConfigCache(std::size_t cap = kDefaultCap,
                       std::chrono::milliseconds prune_every = std::chrono::seconds(1));
  ~ConfigCache();
  ConfigCache(const ConfigCache&) = delete;
  ConfigCache& operator=(const ConfigCache&) = delete;

  // The file's bytes, read through platform::read_bounded_file (its errors
  // too) unless the copy in memory is of the file as it is now.
  expected<Envelope, std::error_code> read(const std::string& path, std::size_t max_bytes);

  // Drops what is kept of files that are gone or changed; the watcher's
  // round, callable at any time.
  void prune();

  // Bytes of envelopes kept, and how many.
  std::size_t kept_bytes() const;
  std::size_t kept_count() const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
  };
  struct Kept {
    Identity identity;
    Envelope bytes;
    std::list<std::string>::iterator recent;  // its place in recent_
  };
  // One file's: while it is read, further requests for it wait for that
  // read instead of each reading a copy of their own. `kept` is under the
  // cache's mutex, not the entry's.
  struct Entry {
    std::mutex reading;
    std::optional<Kept> kept;
  };

  static std::optional<Identity> identity_of(const std::string& path);
  static bool same(const Identity& a, const Identity& b);

  // Under mutex_.
  void drop(const std::string& path);
  void keep(const std::string& path, const std::shared_ptr<Entry>& entry, const Identity& identity,
            const Envelope& bytes);
  void watch();

  const std::size_t cap_;
  const std::chrono::milliseconds prune_every_;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
  // Paths with an envelope kept, the most recently asked for first.
  std::list<std::string> recent_;
  std::size_t kept_bytes_ = 0;
  MemoryTrim trim_;  // the watcher's alone
  bool leaving_ = false;
  std::condition_variable watcher_wake_;
  std::thread watcher_;
};

}  // namespace tandrel::portal
