#pragma once
// A warning about a module that could not read the system, naming what it
// reads when its error (the system's own text) does not.

#include <string_view>

#include "core/error.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::switching {

void warn_module_failure(std::string_view target, std::string_view message,
                         const PlatformModule& module, const TandrelError& error);

}  // namespace tandrel::switching
