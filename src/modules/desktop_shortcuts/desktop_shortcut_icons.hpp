#pragma once
// Icons of the desktop shortcuts: where a shortcut's icon comes from, the
// icon cache, fetching an icon (from a data: address, the shortcut's own icon
// address or the favicon service) and setting it on the shortcut file.
// Shared with the detached icon worker, which may outlive the switch that
// started it, so it holds its services by shared ownership.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/profile_config.hpp"
#include "modules/desktop_shortcuts/remembered_files.hpp"
#include "platform/file_icons.hpp"
#include "platform/group_commit.hpp"
#include "platform/http_client.hpp"
#include "platform/main_thread.hpp"

namespace tandrel::modules::desktop_shortcut {

// Icons larger than this are not fetched or cached.
inline constexpr std::size_t kMaxIconBytes = std::size_t{1} << 20;
// Cached icons kept in memory between switches, at most this many bytes.
inline constexpr std::size_t kRememberedIconBytes = std::size_t{8} << 20;
// Limit for one icon request, redirects included.
inline constexpr std::chrono::milliseconds kIconFetchTimeout{2000};

struct IconServices {
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<platform::FileIcons> file_icons;
  std::shared_ptr<platform::MainThread> main_thread;
};

// An icon waiting to be set on its shortcut file.
struct PendingIcon {
  std::filesystem::path file;
  std::string image;
};

class ShortcutIcons {
 public:
  // `favicon_base` is the favicon service's origin, e.g. "https://host".
  ShortcutIcons(IconServices services, std::filesystem::path icons_dir, std::string favicon_base);

  // The shortcut's own icon when it has one, else the favicon service's
  // address for the host of its address; none when neither applies.
  std::optional<std::string> icon_source(const DesktopShortcut& shortcut) const;

  std::filesystem::path icon_cache_path(const std::string& source) const;

  // The icon cache listed at once, so that a missing icon costs no look-up
  // of its own, and held open, so that reading a cached icon does not walk
  // the cache's path again.
  class CacheListing {
   public:
    explicit CacheListing(const std::filesystem::path& folder);
    ~CacheListing();
    CacheListing(const CacheListing&) = delete;
    CacheListing& operator=(const CacheListing&) = delete;

    bool contains(const std::string& name) const { return inodes_.contains(name); }
    // The inode the listing showed for the name; 0 when not listed.
    ino_t inode_of(const std::string& name) const {
      const auto it = inodes_.find(name);
      return it == inodes_.end() ? 0 : it->second;
    }
    // The open cache folder; -1 when it could not be opened.
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
    std::unordered_map<std::string, ino_t> inodes_;
  };
  CacheListing list_cache() const { return CacheListing(icons_dir_); }

  // The cached icon of the shortcut, when there is a non-empty one. With a
  // listing of the cache, an icon not in it is not looked for, and one read
  // before and unchanged since is not read again.
  std::optional<std::string> cached_icon(const DesktopShortcut& shortcut,
                                         const CacheListing* listing = nullptr) const;

  // Fetches or decodes the shortcut's icon; image bytes are staged for the
  // cache in `cache_files` (in place once it commits) and returned, anything
  // else (and every failure) gives none.
  // `cache_target` says whether the cache file is known to be missing.
  std::optional<std::string> fetch_icon_to_cache(
      const DesktopShortcut& shortcut, platform::FileGroupCommit& cache_files,
      platform::StageTarget cache_target = platform::StageTarget::Check) const;

  // Keeps the bytes just committed to the cache file `cache_file` in
  // memory, so the next switch need not read them.
  void remember_cached(const std::filesystem::path& cache_file, std::string image) const {
    remembered_.remember(cache_file, std::move(image));
  }

  // Sets each image as its file's custom icon, all in one hand-over to the
  // main thread; none when `superseded` says so once on the main thread.
  void apply_icons(const std::vector<PendingIcon>& icons,
                   const std::function<bool()>& superseded = {}) const;

 private:
  std::optional<std::string> download(const std::string& address) const;

  IconServices services_;
  std::filesystem::path icons_dir_;
  std::string favicon_base_;
  RememberedFiles remembered_{kRememberedIconBytes};
};

// Decodes the data of a "data:" address: Base64 when its header names
// "base64", else the bytes after the comma as they stand. None without a
// comma or for bad Base64.
std::optional<std::string> decode_data_address(std::string_view address);

}  // namespace tandrel::modules::desktop_shortcut
