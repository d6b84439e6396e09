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

  std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace tandrel::portal
