/*
 * Emits one warning for a module's failure, with its id and error text and, when the module names
 * its source, a "reading" field.
 */
#include "switching/module_warning.hpp"

#include <string>

#include "core/log.hpp"

namespace tandrel::switching {

void warn_module_failure(std::string_view target, std::string_view message,
                         const PlatformModule& module, const TandrelError& error) {
  const std::string_view from = module.captures_from();
  // Empty means the error text already names its source.
  if (from.empty()) {
    log::warn(target, message, {{"module", std::string(module.id())}, {"error", error.message()}});
  } else {
    log::warn(target, message,
              {{"module", std::string(module.id())},
               {"reading", std::string(from)},
               {"error", error.message()}});
  }
}

}  // namespace tandrel::switching
