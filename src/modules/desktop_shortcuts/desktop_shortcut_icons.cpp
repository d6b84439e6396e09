#include "modules/desktop_shortcuts/desktop_shortcut_icons.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "crypto/base64.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"
#include "modules/module_text.hpp"
#include "platform/bounded_file.hpp"
#include "platform/utf8_check.hpp"

namespace tandrel::modules::desktop_shortcut {

namespace fs = std::filesystem;

std::optional<std::string> decode_data_address(std::string_view address) {
  constexpr std::string_view kPrefix = "data:";
  if (!address.starts_with(kPrefix)) return std::nullopt;
  const auto comma = address.find(',', kPrefix.size());
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = address.substr(kPrefix.size(), comma - kPrefix.size());
  const std::string_view payload = address.substr(comma + 1);
  if (header.find("base64") == std::string_view::npos) return std::string(payload);

  // Strict standard Base64: padding required, nothing ignored, no trailing text.
  auto bytes = crypto::base64_decode(payload);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

ShortcutIcons::ShortcutIcons(IconServices services, fs::path icons_dir, std::string favicon_base)
    : services_(std::move(services)),
      icons_dir_(std::move(icons_dir)),
      favicon_base_(std::move(favicon_base)) {
  while (!favicon_base_.empty() && favicon_base_.back() == '/') favicon_base_.pop_back();
}

std::optional<std::string> ShortcutIcons::icon_source(const DesktopShortcut& shortcut) const {
  if (shortcut.icon) {
    const std::string_view icon = trim_white_space(*shortcut.icon);
    if (!icon.empty()) return std::string(icon);
  }
  const std::string_view host = url_host(shortcut.url);
  if (host.empty()) return std::nullopt;
  // Only a plain host name may go into the service's path: anything else
  // ("..", "%2F", blanks) could make it ask for another resource.
  const std::string lower = lower_unicode(host);
  if (!is_plain_host(lower)) return std::nullopt;
  return favicon_base_ + "/ip3/" + lower + ".ico";
}

fs::path ShortcutIcons::icon_cache_path(const std::string& source) const {
  return icons_dir_ / icon_cache_name(source);
}

ShortcutIcons::CacheListing::CacheListing(const fs::path& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // The listing gets its own descriptor: closing the listing closes it.
  const int list_fd = ::dup(fd_);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") inodes_.emplace(name, entry->d_ino);
  }
  ::closedir(dir);
}

ShortcutIcons::CacheListing::~CacheListing() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ShortcutIcons::cached_icon(const DesktopShortcut& shortcut,
                                                      const CacheListing* listing) const {
  const auto source = icon_source(shortcut);
  if (!source) return std::nullopt;
  const std::string name = icon_cache_name(*source);
  if (listing && !listing->contains(name)) return std::nullopt;
  std::optional<std::string> bytes;
  if (listing && listing->fd() >= 0) {
    bytes = remembered_.read(listing->fd(), name, listing->inode_of(name), kMaxIconBytes);
  } else if (auto read =
                 platform::read_bounded_file(icons_dir_ / name, {.max_bytes = kMaxIconBytes})) {
    bytes = std::move(*read);
  }
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::string> ShortcutIcons::download(const std::string& address) const {
  if (!services_.http) return std::nullopt;
  platform::HttpRequest request;
  request.url = address;
  request.timeout = kIconFetchTimeout;
  request.max_body = kMaxIconBytes;
  auto response = services_.http->send(request);
  if (!response || !response->ok()) return std::nullopt;
  return std::move(response->body);
}

std::optional<std::string> ShortcutIcons::fetch_icon_to_cache(
    const DesktopShortcut& shortcut, platform::FileGroupCommit& cache_files,
    platform::StageTarget cache_target) const {
  const auto source = icon_source(shortcut);
  if (!source) return std::nullopt;
  std::optional<std::string> data;
  if (source->starts_with("data:")) {
    data = decode_data_address(*source);
  } else if (source->starts_with("http://") || source->starts_with("https://")) {
    data = download(*source);
  }
  // Only pictures go into the cache: a login page or an error text served
  // with status 200 would otherwise stand in for the icon for ever.
  if (!data || data->empty() || data->size() > kMaxIconBytes ||
      !platform::looks_like_image(*data)) {
    return std::nullopt;
  }
  // Creates the icons folder when missing; a failure only costs a fetch later.
  (void)cache_files.stage(icon_cache_path(*source), *data, 0600, cache_target);
  return data;
}

void ShortcutIcons::apply_icons(const std::vector<PendingIcon>& icons,
                                const std::function<bool()>& superseded) const {
  if (!services_.file_icons || !services_.main_thread || icons.empty()) return;
  std::vector<platform::FileIcons::CustomIcon> batch;
  batch.reserve(icons.size());
  for (const auto& icon : icons) {
    if (platform::is_valid_utf8(icon.file.native()))
      batch.push_back({icon.file.native(), icon.image});
  }
  if (batch.empty()) return;
  platform::FileIcons& file_icons = *services_.file_icons;
  // Checked on the main thread, where a newer switch sets its own icons
  // too: these are then either set before those or not at all.
  platform::on_main(*services_.main_thread, [&] {
    if (!superseded || !superseded()) file_icons.set_custom_icons(batch);
  });
}

}  // namespace tandrel::modules::desktop_shortcut
