/*
 * Each record compares member by member through defaulted operator==. Two configs are equal only
 * when every section has the same presence and the same contents, and list order counts.
 */
#pragma once
// The per-mode settings document and the records of its fourteen sections.
// Plain values; every section is optional, and a present empty list differs
// from an absent one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

enum class WallpaperSource { Url, File, Color };
enum class Appearance { Light, Dark };
enum class CloseAction { Minimise, Close };

struct WallpaperConfig {
  // Defaults take the first enumerator of each enum: Url here, Light and Minimise below.
  WallpaperSource source = WallpaperSource::Url;
  std::string value;
  bool operator==(const WallpaperConfig&) const = default;
};

struct ThemeConfig {
  Appearance appearance = Appearance::Light;
  bool operator==(const ThemeConfig&) const = default;
};

struct PinnedApp {
  std::string name;
  std::string path;
  bool operator==(const PinnedApp&) const = default;
};

struct NamedPath {
  std::string name;
  std::string path;
  bool operator==(const NamedPath&) const = default;
};

struct DesktopShortcut {
  std::string name;
  std::string url;
  // Only the icon may be absent; name and url are always present, though possibly empty.
  std::optional<std::string> icon;
  bool operator==(const DesktopShortcut&) const = default;
};

struct BrowserSelection {
  std::string browser;
  std::string profile;
  bool operator==(const BrowserSelection&) const = default;
};

struct AppAction {
  std::string match;
  CloseAction action = CloseAction::Minimise;
  bool operator==(const AppAction&) const = default;
};

struct NotificationConfig {
  std::vector<std::string> suppress_apps;
  bool operator==(const NotificationConfig&) const = default;
};

struct NetworkConfig {
  std::optional<std::string> vpn_connect;
  std::optional<std::string> default_printer;
  std::optional<std::string> proxy;
  bool operator==(const NetworkConfig&) const = default;
};

struct FolderRedirectConfig {
  std::optional<std::string> desktop;
  std::optional<std::string> documents;
  std::optional<std::string> downloads;
  bool operator==(const FolderRedirectConfig&) const = default;
};

struct WebFilterConfig {
  // A present web_filter with an empty list is not equal to an absent one.
  std::vector<std::string> block_domains;
  bool operator==(const WebFilterConfig&) const = default;
};

// Fourteen optional members, one per section; a default-constructed config has every section
// absent and equals any other default config.
struct ProfileConfig {
  std::optional<WallpaperConfig> wallpaper;
  std::optional<ThemeConfig> theme;
  std::optional<std::vector<PinnedApp>> taskbar_pins;
  std::optional<std::vector<NamedPath>> explorer_favourites;
  std::optional<BrowserSelection> browser;
  std::optional<std::vector<std::string>> auto_launch;
  std::optional<std::vector<AppAction>> auto_close;
  // Unsigned 64-bit, so a negative delay cannot be held.
  std::optional<std::uint64_t> app_launch_delay_ms;
  std::optional<NotificationConfig> notifications;
  std::optional<NetworkConfig> network;
  std::optional<FolderRedirectConfig> folder_redirect;
  std::optional<WebFilterConfig> web_filter;
  std::optional<std::vector<DesktopShortcut>> desktop_shortcuts;
  std::optional<std::string> desktop_shortcuts_folder;
  bool operator==(const ProfileConfig&) const = default;
};

}  // namespace tandrel
