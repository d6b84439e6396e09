/*
 * The id is logged before the move because moving leaves module empty, so it cannot be read
 * afterwards.
 */
#include "switching/module_registry.hpp"

#include <string>

#include "core/log.hpp"

namespace tandrel::switching {

ModuleRegistry& ModuleRegistry::register_module(std::unique_ptr<PlatformModule> module) {
  log::info("tandrel_lib::modules", "registered platform module",
            {{"module", std::string(module->id())}});
  modules_.push_back(std::move(module));
  return *this;
}

}  // namespace tandrel::switching
