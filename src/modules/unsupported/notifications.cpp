// Silences chosen apps' notifications on systems with per-app notification
// settings. Not supported here: the app list is empty, so apply matches
// nothing and changes nothing.
#include "modules/unsupported/notifications.hpp"

#include <algorithm>

#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/unsupported/unsupported_common.hpp"

namespace tandrel::switching {
namespace {

// Key names for one app record, in the order of the indexes that read_app_notif's switch handles;
// the 0b111 mask covers all three keys.
constexpr std::string_view kAppNotifKeys[] = {"key", "display_name", "enabled"};
constexpr json::RecordShape kAppNotifShape{
    .name = "struct AppNotif", .keys = kAppNotifKeys, .required = 0b111};

// read_record calls the callback with the index of each key it reads: 0 and 1 fill the two
// strings, and any other index (only 2 here) fills the flag. The record reads successfully only if
// every step returns true.
bool read_app_notif(json::ValueSource& s, modules::AppNotif& out) {
  return json::read_record(s, kAppNotifShape, [&](json::ValueSource& src, std::size_t i) {
    switch (i) {
      case 0:
        return json::read_string(src, out.key);
      case 1:
        return json::read_string(src, out.display_name);
      default:
        return json::read_bool(src, out.enabled);
    }
  });
}

}  // namespace

// Each app becomes one object with its three fields, in vector order. An empty vector, which is
// what snapshot_current stores, gives an empty array.
json::Value PayloadTraits<std::vector<modules::AppNotif>>::to_value(
    const std::vector<modules::AppNotif>& apps) {
  json::Value out = json::Value::array();
  for (const auto& app : apps) {
    json::Value item = json::Value::object();
    item["key"] = app.key;
    item["display_name"] = app.display_name;
    item["enabled"] = app.enabled;
    out.push_back(std::move(item));
  }
  return out;
}

// decode_payload hands the value to read_list, which reads each element with read_app_notif; any
// failure is returned as the Result's error.
Result<std::vector<modules::AppNotif>> PayloadTraits<std::vector<modules::AppNotif>>::from_value(
    const json::Value& v) {
  return decode_payload<std::vector<modules::AppNotif>>(
      v, [](json::ValueSource& s, std::vector<modules::AppNotif>& out) {
        return json::read_list(s, out, read_app_notif);
      });
}

}  // namespace tandrel::switching

namespace tandrel::modules {

// Example: wanted {"  Mail ", ""} gives the names {"mail"}. An app with key "org.mail.app" matches
// by substring, and an app shown as " MAIL" matches by equality. The app's key is returned exactly
// as stored. With no apps, the result is empty.
std::vector<std::string> keys_to_silence(const std::vector<AppNotif>& apps,
                                         const std::vector<std::string>& wanted) {
  std::vector<std::string> names;
  for (const auto& w : wanted) {
    std::string name = lower_unicode(trim_white_space(w));
    // Blank names are dropped, because an empty name would be found inside every key.
    if (!name.empty()) names.push_back(std::move(name));
  }
  std::vector<std::string> keys;
  for (const auto& app : apps) {
    const std::string display = lower_unicode(trim_white_space(app.display_name));
    const std::string key = lower_unicode(app.key);
    // any_of stops at the first name that matches, so an app that several names match is listed
    // only once.
    const bool matches = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return display == name || key.find(name) != std::string::npos;
    });
    if (matches) keys.push_back(app.key);
  }
  return keys;
}

namespace {

constexpr std::string_view kId = "notifications";

// The apps that have notification settings, and the keys of the apps whose
// notifications are currently held back; this system offers neither.
std::vector<AppNotif> notification_apps() {
  // Both lists are empty, so keys_to_silence matches nothing.
  return {};
}
std::vector<std::string> held_back_keys() {
  return {};
}

class Notifications final : public unsupported::UnsupportedModule {
 public:
  Notifications() : UnsupportedModule(kId, "Notifications") {}

  Result<ModuleState> snapshot_current() const override {
    // The stored state is always an empty app list.
    return switching::make_module_state(kId, std::vector<AppNotif>{});
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.notifications;
    // A profile without a notifications section asks for nothing and succeeds.
    if (!section) return {};
    const auto silence = keys_to_silence(notification_apps(), section->suppress_apps);
    std::vector<std::string> release;
    for (auto& key : held_back_keys()) {
      if (std::find(silence.begin(), silence.end(), key) == silence.end()) {
        release.push_back(std::move(key));
      }
    }
    // Nothing to change on this system: both lists are empty.
    return {};
  }

  // A state that does not decode fails with its decode error. A state that decodes changes nothing
  // and succeeds.
  Status revert(const ModuleState& state) const override {
    auto apps = switching::payload<std::vector<AppNotif>>(state);
    if (!apps) return fail(std::move(apps).error());
    return {};
  }

  Status capture_into(ProfileConfig& config) const override {
    // The captured profile always gets an empty default section, which replaces any section it
    // already had.
    config.notifications = NotificationConfig{};
    return {};
  }
};

}  // namespace

// The services are unused, because this module reads nothing from the platform.
ModulePtr make_notifications(const platform::Services& /*services*/) {
  return std::make_unique<Notifications>();
}

}  // namespace tandrel::modules
