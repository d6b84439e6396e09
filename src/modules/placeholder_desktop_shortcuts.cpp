// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_desktop_shortcuts(const platform::Services&, std::string, std::optional<std::string>) {
  return std::make_unique<PlaceholderModule>("desktop_shortcuts", "Desktop app shortcuts", true);
}

}  // namespace tandrel::modules
