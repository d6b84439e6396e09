#pragma once
// One mode's stored settings: its mode, display name and settings document.

#include <string>

#include "core/mode.hpp"
#include "core/profile_config.hpp"

namespace tandrel {

struct Profile {
  Mode mode = Mode::Personal;
  std::string name;
  ProfileConfig config;
  bool operator==(const Profile&) const = default;
};

}  // namespace tandrel
