#pragma once
// One module's captured state: the module's identifier and its payload as a
// generic JSON value (objects keep their keys in ascending byte order).

#include <string>

#include "json/json.hpp"

namespace tandrel {

struct ModuleState {
  std::string module;
  json::Value data;
};

}  // namespace tandrel
