#pragma once
// The stored state of the Start-menu-pins module.

#include <string>

#include "switching/module_payload.hpp"

namespace tandrel::modules {

struct StartSnapshot {
  bool is_windows_11 = false;  // always false on this system
  std::string layout_path;     // the expanded path of the Start menu layout file
  bool layout_present = false;
  bool operator==(const StartSnapshot&) const = default;
};

}  // namespace tandrel::modules

namespace tandrel::switching {

// {"is_windows_11", "layout_path", "layout_present"}. The state is only ever
// written: the module has no revert of its own.
template <>
struct PayloadTraits<modules::StartSnapshot> {
  static json::Value to_value(const modules::StartSnapshot& s);
};

}  // namespace tandrel::switching
