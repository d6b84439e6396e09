// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_wallpaper(const platform::Services&, std::string) {
  return std::make_unique<PlaceholderModule>("wallpaper", "Wallpaper", true);
}

}  // namespace tandrel::modules
