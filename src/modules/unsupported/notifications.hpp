#pragma once
// Per-app notification settings, on systems that have them: the stored
// state of the notifications module and its matching rule.

#include <string>
#include <vector>

#include "switching/module_payload.hpp"

namespace tandrel::modules {

// One app's notification setting.
struct AppNotif {
  std::string key;           // the app's identifier in the notification settings
  std::string display_name;  // the name shown to the user
  bool enabled = false;
  bool operator==(const AppNotif&) const = default;
};

// The keys of the apps, in app order, that one of the wanted names matches.
// A wanted name is trimmed and lower-cased (blank matches nothing); it
// matches an app whose trimmed, lower-cased display name equals it, or whose
// lower-cased key contains it.
std::vector<std::string> keys_to_silence(const std::vector<AppNotif>& apps,
                                         const std::vector<std::string>& wanted);

}  // namespace tandrel::modules

namespace tandrel::switching {

// A JSON array of {"display_name", "enabled", "key"} objects; each item is
// also read from the array form [key, display_name, enabled].
template <>
struct PayloadTraits<std::vector<modules::AppNotif>> {
  static json::Value to_value(const std::vector<modules::AppNotif>& apps);
  static Result<std::vector<modules::AppNotif>> from_value(const json::Value& v);
};

}  // namespace tandrel::switching
