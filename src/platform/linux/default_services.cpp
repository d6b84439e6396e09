// The services of this machine: the composition root of the platform layer.

#include <memory>
#include <string>
#include <utility>

#include "platform/env.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "platform/services.hpp"
#include "platform/system_paths.hpp"
// --- Linux stand-ins: one include line each (keep this block sorted) ---
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/file_icon_store.hpp"
#include "platform/linux/gtk_bookmarks_favorites.hpp"
#include "platform/linux/listed_running_apps.hpp"
#include "platform/linux/standin_desktop_pictures.hpp"
#include "platform/linux/standin_file_urls.hpp"
// --- end of stand-in includes ---

namespace tandrel::platform {

Services default_services(std::shared_ptr<MainThread> main_thread, std::string state_dir) {
  Services services;
  services.state_dir = state_dir;
  services.env = std::make_shared<ProcessEnv>();
  services.processes = std::make_shared<PosixProcessRunner>();
  services.main_thread = std::move(main_thread);
  services.paths = SystemPaths::from_env(*services.env);

  // --- Linux stand-ins: one line each, e.g.
  //   services.file_icons = make_file_icons(state_dir, services.paths);
  // desktop_pictures, file_icons, file_urls, favorites, running_apps, http.
  services.desktop_pictures =
      std::make_shared<StandinDesktopPictures>(state_dir + "/desktop-pictures");
  services.file_icons = std::make_shared<FileIconStore>(state_dir + "/file-icons");
  services.http = std::make_shared<CurlHttpClient>();
  services.file_urls = std::make_shared<StandinFileUrls>();
  services.favorites = std::make_shared<GtkBookmarksFavorites>(services.env);
  services.running_apps = std::make_shared<ListedRunningApps>(state_dir + "/running-apps");
  // --- end of stand-ins ---

  return services;
}

}  // namespace tandrel::platform
