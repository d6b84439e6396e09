/*
 * Builds the registry used at start-up by calling each module's factory once and registering the
 * results in one chained sequence, which fixes the modules' order. Modules that store files get
 * subdirectories of base_dir, and the web filter gets the files that WebFilter::files_under
 * derives from base_dir and the services' paths.
 */
#include "modules/registry.hpp"

#include "modules/module_factories.hpp"
#include "modules/web_filter/web_filter.hpp"

namespace tandrel::modules {

switching::ModuleRegistry build_registry(const std::filesystem::path& base_dir,
                                         const platform::Services& services) {
  switching::ModuleRegistry registry;
  // Each register_module result takes the next call, so the order written here is the registry's
  // order. The desktop-shortcuts factory gets no value for its optional last argument.
  registry.register_module(make_wallpaper(services, (base_dir / "wallpapers").string()))
      .register_module(make_theme(services))
      .register_module(make_explorer_favourites(services))
      .register_module(make_finder_sidebar(services))
      .register_module(make_download_location(services))
      .register_module(make_folder_redirect(services))
      .register_module(
          make_desktop_shortcuts(services, (base_dir / "desktop-shortcuts").string(), std::nullopt))
      .register_module(make_notifications(services))
      .register_module(make_web_filter(services, WebFilter::files_under(base_dir, services.paths)))
      .register_module(make_network(services))
      .register_module(make_app_lifecycle(services))
      .register_module(make_browser(services))
      .register_module(make_taskbar_pins(services))
      .register_module(make_dock(services))
      .register_module(make_start_menu_pins(services))
      .register_module(make_virtual_desktop(services));
  return registry;
}

}  // namespace tandrel::modules
