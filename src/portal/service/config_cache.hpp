#pragma once
// The organisations' configuration envelopes, each kept once in memory and
// handed out by reference: many answers of one large envelope waiting on
// slow clients hold it once, not once each. A file that changed (another
// inode, size, modification or change time) is read again.

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/expected.hpp"

namespace tandrel::portal {

class ConfigCache {
 public:
  using Envelope = std::shared_ptr<const std::string>;

  // The file's bytes, read through platform::read_bounded_file (its errors
  // too) unless the copy in memory is of the file as it is now.
  expected<Envelope, std::error_code> read(const std::string& path, std::size_t max_bytes);

 private:
  struct Kept {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    Envelope bytes;
  };
  // One file's: while it is read, further requests for it wait for that
  // read instead of each reading a copy of their own.
  struct Entry {
    std::mutex mutex;
    std::optional<Kept> kept;
  };

  std::mutex mutex_;  // for the map only
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace tandrel::portal
