// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_network(const platform::Services&) {
  return std::make_unique<PlaceholderModule>("network", "Network", true);
}

}  // namespace tandrel::modules
