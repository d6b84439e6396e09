// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_app_lifecycle(const platform::Services&) {
  return std::make_unique<PlaceholderModule>("app_lifecycle", "App Lifecycle", true);
}

}  // namespace tandrel::modules
