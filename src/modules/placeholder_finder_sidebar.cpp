// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_finder_sidebar(const platform::Services&) {
  return std::make_unique<PlaceholderModule>("finder_sidebar", "Finder Sidebar", true);
}

}  // namespace tandrel::modules
