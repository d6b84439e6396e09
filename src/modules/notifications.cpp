// Silences chosen apps' notifications on systems with per-app notification
// settings. Not supported here: the app list is empty, so apply matches
// nothing and changes nothing.
#include "modules/notifications.hpp"

#include <algorithm>

#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"

namespace tandrel::switching {
namespace {

// Accepts an app record either as an object or as a three-element array. In object form, unknown
// keys are ignored, and the first member whose value has the wrong type fails the whole record.
Result<modules::AppNotif> app_notif_from_value(const json::Value& v) {
  constexpr std::string_view kExpected = "struct AppNotif with 3 elements";
  modules::AppNotif out;
  if (v.is_object()) {
    // These flags record which required fields were seen; success needs all three.
    bool has_key = false, has_name = false, has_enabled = false;
    // Members are visited in key order; missing fields are named in the
    // record's own order afterwards.
    for (const auto& [name, item] : v.items()) {
      if (name == "key") {
        auto s = string_from_value(item);
        if (!s) return fail(std::move(s).error());
        out.key = std::move(*s), has_key = true;
      } else if (name == "display_name") {
        auto s = string_from_value(item);
        if (!s) return fail(std::move(s).error());
        out.display_name = std::move(*s), has_name = true;
      } else if (name == "enabled") {
        auto b = bool_from_value(item);
        if (!b) return fail(std::move(b).error());
        out.enabled = *b, has_enabled = true;
      }
    }
    // Missing fields are reported one at a time: when only display_name is given, the error names
    // key.
    if (!has_key) return fail(missing_field("key"));
    if (!has_name) return fail(missing_field("display_name"));
    if (!has_enabled) return fail(missing_field("enabled"));
    return out;
  }
  // The array form checks each element's type before the length, so ["k", 5] fails because the 5
  // is not a string, while ["k", "n"] fails as length 2.
  if (v.is_array()) {
    if (v.empty()) return fail(invalid_length(0, kExpected));
    auto key = string_from_value(v[0]);
    if (!key) return fail(std::move(key).error());
    out.key = std::move(*key);
    if (v.size() < 2) return fail(invalid_length(1, kExpected));
    auto name = string_from_value(v[1]);
    if (!name) return fail(std::move(name).error());
    out.display_name = std::move(*name);
    if (v.size() < 3) return fail(invalid_length(2, kExpected));
    auto enabled = bool_from_value(v[2]);
    if (!enabled) return fail(std::move(enabled).error());
    out.enabled = *enabled;
    // A fourth element fails only after the first three have decoded, and the error reports the
    // full size, for example 4.
    if (v.size() > 3) return fail(invalid_length(v.size(), "fewer elements in array"));
    return out;
  }
  // Any other value, such as a string or a number, is a type error.
  return fail(invalid_type(v, "struct AppNotif"));
}

}  // namespace

// Always writes the object form, one object per app in list order. from_value also reads the array
// form, so both shapes load back to the same list.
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

Result<std::vector<modules::AppNotif>> PayloadTraits<std::vector<modules::AppNotif>>::from_value(
    const json::Value& v) {
  // Anything but an array fails. An empty array gives an empty list, and the first bad item fails
  // the whole list with that item's error.
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<modules::AppNotif> out;
  for (const auto& item : v) {
    auto app = app_notif_from_value(item);
    if (!app) return fail(std::move(app).error());
    out.push_back(std::move(*app));
  }
  return out;
}

}  // namespace tandrel::switching

namespace tandrel::modules {

// Wanted names are trimmed and lowercased, and blank ones are dropped. An app matches when its
// trimmed, lowercased display name equals a name, or when its lowercased key contains one. Wanting
// " Mail " selects the display name "Mail" and also the key "com.example.mailer". The result keeps
// each matching key as written, once per app, in app order.
std::vector<std::string> keys_to_silence(const std::vector<AppNotif>& apps,
                                         const std::vector<std::string>& wanted) {
  std::vector<std::string> names;
  for (const auto& w : wanted) {
    std::string name = lower_unicode(trim_white_space(w));
    if (!name.empty()) names.push_back(std::move(name));
  }
  std::vector<std::string> keys;
  for (const auto& app : apps) {
    const std::string display = lower_unicode(trim_white_space(app.display_name));
    const std::string key = lower_unicode(app.key);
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
  return {};
}
std::vector<std::string> held_back_keys() {
  return {};
}

class Notifications final : public switching::PlatformModule {
 public:
  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Notifications"; }
  // The module reports itself unsupported, yet its snapshot, apply, capture and well-formed
  // reverts still succeed instead of refusing.
  bool is_supported() const override { return false; }

  Result<ModuleState> snapshot_current() const override {
    // An empty app list, which revert accepts.
    return switching::make_module_state(kId, std::vector<AppNotif>{});
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.notifications;
    if (!section) return {};
    const auto silence = keys_to_silence(notification_apps(), section->suppress_apps);
    std::vector<std::string> release;
    // Keys that are held back now but are not being silenced would be released; on this system the
    // loop runs zero times.
    for (auto& key : held_back_keys()) {
      if (std::find(silence.begin(), silence.end(), key) == silence.end()) {
        release.push_back(std::move(key));
      }
    }
    // Nothing to change on this system: both lists are empty.
    return {};
  }

  Status revert(const ModuleState& state) const override {
    // The stored payload is decoded only to check it: a malformed state fails, and any valid list
    // changes nothing.
    auto apps = switching::payload<std::vector<AppNotif>>(state);
    if (!apps) return fail(std::move(apps).error());
    return {};
  }

  Status capture_into(ProfileConfig& config) const override {
    // Overwrites any existing notifications section with a default-constructed one.
    config.notifications = NotificationConfig{};
    return {};
  }
};

}  // namespace

// The services go unused, since the module touches nothing.
ModulePtr make_notifications(const platform::Services& /*services*/) {
  return std::make_unique<Notifications>();
}

}  // namespace tandrel::modules
