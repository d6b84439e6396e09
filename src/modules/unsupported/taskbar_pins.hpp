#pragma once
// The taskbar-pins module's reading of the pinned items, on systems with a
// taskbar pin folder.

#include <string>
#include <vector>

#include "platform/env.hpp"

namespace tandrel::modules {

// The names of the ".lnk" entries (extension compared case-sensitively) of
// the expanded taskbar pin folder, without the extension, in byte order.
// An unlistable folder gives an empty list.
std::vector<std::string> current_taskbar_pins(const platform::Env& env);

}  // namespace tandrel::modules
