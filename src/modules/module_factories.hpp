#pragma once
// Constructors of the sixteen platform modules, in registry order. Each
// module lives in its own file; build_registry calls these.

#include <memory>
#include <optional>
#include <string>

#include "modules/web_filter/hosts_rewrite_journal.hpp"
#include "platform/services.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

using ModulePtr = std::unique_ptr<switching::PlatformModule>;

ModulePtr make_wallpaper(const platform::Services& services, std::string wallpapers_dir);
ModulePtr make_theme(const platform::Services& services);
ModulePtr make_explorer_favourites(const platform::Services& services);
ModulePtr make_finder_sidebar(const platform::Services& services);
ModulePtr make_download_location(const platform::Services& services);
ModulePtr make_folder_redirect(const platform::Services& services);
// desktop_override stands in for the user's Desktop folder (absent: HOME/Desktop).
ModulePtr make_desktop_shortcuts(const platform::Services& services, std::string state_dir,
                                 std::optional<std::string> desktop_override);
ModulePtr make_notifications(const platform::Services& services);
// files.hosts is the module's constant "/etc/hosts" (re-rooted by the caller);
// files.journal keeps the copy of a rewrite in progress (WebFilter::files_under).
ModulePtr make_web_filter(const platform::Services& services, hosts::HostsFiles files);
ModulePtr make_network(const platform::Services& services);
ModulePtr make_app_lifecycle(const platform::Services& services);
ModulePtr make_browser(const platform::Services& services);
ModulePtr make_taskbar_pins(const platform::Services& services);
ModulePtr make_dock(const platform::Services& services);
ModulePtr make_start_menu_pins(const platform::Services& services);
ModulePtr make_virtual_desktop(const platform::Services& services);

}  // namespace tandrel::modules
