// Placeholder until the module is built; delete this file when it is.
#include "modules/module_factories.hpp"
#include "modules/placeholder_module.hpp"

namespace tandrel::modules {

ModulePtr make_web_filter(const platform::Services&, std::string) {
  return std::make_unique<PlaceholderModule>("web_filter", "Distraction blocker", true);
}

}  // namespace tandrel::modules
