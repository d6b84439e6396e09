#pragma once
// The application's fixed values: who it is, its one window, the page's
// content security policy, the bundle icons and the updater settings. None
// can change at run time; the updater's endpoint and key come from the
// build settings (TANDREL_UPDATE_ENDPOINT, TANDREL_UPDATE_PUBKEY).

#include <array>
#include <string_view>

#include "tandrel_build_settings.hpp"
#include "tandrel_version.hpp"

namespace tandrel::shell::app_config {

inline constexpr std::string_view kProductName = "Tandrel";
// Set by the project version at build time.
inline constexpr std::string_view kVersion = build_settings::kVersion;
inline constexpr std::string_view kIdentifier = "app.tandrel.desktop";
inline constexpr std::string_view kPackageName = "tandrel";
inline constexpr std::string_view kDescription =
    "On-device context-switching agent for BYOD computers.";

// The one window. Everything not listed is the toolkit's default
// (resizable, decorated, focusable, not full screen, not kept above, ...).
struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centered;
  bool visible_at_creation;
};
inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "Tandrel",
    .width = 900,
    .height = 640,
    .min_width = 720,
    .min_height = 520,
    .centered = true,
    // Start-up shows it once everything is wired.
    .visible_at_creation = false,
};

// Sent with every page response. "http://asset.localhost" is the plain-HTTP
// origin of the local asset protocol; nothing serves it on Linux, but the
// policy text stays as the page was written against.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
    "style-src 'self' 'unsafe-inline'";
static_assert(kContentSecurityPolicy.size() == 111);

// The bundle's icons, in the order the bundle lists them; the first is the
// default window icon (see tray_pictures.hpp for its pixels).
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

struct UpdaterConfig {
  std::string_view endpoint;
  // Minisign public key text (Base64), empty when the build has none.
  std::string_view public_key;
  std::string_view windows_install_mode;
  // Without a key nothing could be verified, so updates are off: an update
  // is never installed unchecked.
  constexpr bool enabled() const { return !public_key.empty(); }
};
inline constexpr UpdaterConfig kUpdater{
    .endpoint = build_settings::kUpdateEndpoint,
    .public_key = build_settings::kUpdatePublicKey,
    .windows_install_mode = "passive",
};

}  // namespace tandrel::shell::app_config
