// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_theme(const platform::Services&) {
  return std::make_unique<PlaceholderModule>("theme", "Theme (light/dark)", true);
}

}  // namespace tandrel::modules
