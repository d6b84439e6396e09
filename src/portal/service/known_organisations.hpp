#pragma once
// Which organisations have a configuration in the portal's config folder.
// The folder's names are read again at most once a given interval, so an
// upload costs no file system call while a configuration published or
// removed meanwhile is seen within that interval. A folder that cannot be
// read (out of descriptors, say) is not taken for an empty one: the names
// last read still count, and a name not among them is "could not look".

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tandrel::portal {

enum class Lookup { known, unknown, could_not_look };

class KnownOrganisations {
 public:
  explicit KnownOrganisations(std::filesystem::path config_dir,
                              std::chrono::milliseconds refresh = std::chrono::seconds(1));

  // Whether CONFIG_DIR/ORG.json is a regular file (as last read), or
  // whether that could not be looked at (the folder could not be read).
  Lookup look_up(std::string_view org_id);

 private:
  // False when the folder could not be read; a missing folder is read as
  // empty.
  bool read_folder();

  std::filesystem::path config_dir_;
  std::chrono::milliseconds refresh_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point read_at_;
  bool read_ = false;
  bool last_read_failed_ = false;
  std::set<std::string, std::less<>> names_;
};

}  // namespace tandrel::portal
