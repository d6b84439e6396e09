// The settings document: its fourteen sections, read from text or from a
// parsed value by one set of decoders, and written compactly in declaration
// order.

#include "json/codecs.hpp"
#include "json/enum_names.hpp"
#include "json/writer.hpp"

namespace tandrel::json {

namespace {

constexpr std::string_view kWallpaperKeys[] = {"source", "value"};
// Mask 0b11: source and value must both be present.
constexpr RecordShape kWallpaperShape{"struct WallpaperConfig", kWallpaperKeys, 0b11};

constexpr std::string_view kThemeKeys[] = {"appearance"};
constexpr RecordShape kThemeShape{"struct ThemeConfig", kThemeKeys, 0b1};

constexpr std::string_view kNamePathKeys[] = {"name", "path"};
constexpr RecordShape kPinnedAppShape{"struct PinnedApp", kNamePathKeys, 0b11};
// Both records share the name and path keys; only the type name shown in messages differs.
constexpr RecordShape kNamedPathShape{"struct NamedPath", kNamePathKeys, 0b11};

constexpr std::string_view kShortcutKeys[] = {"name", "url", "icon"};
// Mask 0b011 requires name and url; icon may be absent and is read by read_optional_string.
constexpr RecordShape kShortcutShape{"struct DesktopShortcut", kShortcutKeys, 0b011};

constexpr std::string_view kBrowserKeys[] = {"browser", "profile"};
constexpr RecordShape kBrowserShape{"struct BrowserSelection", kBrowserKeys, 0b11};

constexpr std::string_view kNotificationKeys[] = {"suppress_apps"};
// A zero mask leaves every key optional, as do the network, folder and web-filter shapes below.
constexpr RecordShape kNotificationShape{"struct NotificationConfig", kNotificationKeys, 0};

constexpr std::string_view kNetworkKeys[] = {"vpn_connect", "default_printer", "proxy"};
constexpr RecordShape kNetworkShape{"struct NetworkConfig", kNetworkKeys, 0};

constexpr std::string_view kFolderKeys[] = {"desktop", "documents", "downloads"};
constexpr RecordShape kFolderShape{"struct FolderRedirectConfig", kFolderKeys, 0};

constexpr std::string_view kWebFilterKeys[] = {"block_domains"};
constexpr RecordShape kWebFilterShape{"struct WebFilterConfig", kWebFilterKeys, 0};

// An auto_close item in its object form; arrays do not qualify.
constexpr std::string_view kAppActionKeys[] = {"match", "action"};
// ObjectOnly refuses the array form, and mask 0b01 requires only match, so a missing action keeps
// AppAction's default.
constexpr RecordShape kAppActionShape{"struct Full", kAppActionKeys, 0b01, RecordForm::ObjectOnly};
// The single message for an auto_close item that fits neither the string form nor the object form.
constexpr std::string_view kNoAppActionForm = "data did not match any variant of untagged enum Raw";

constexpr std::string_view kProfileConfigKeys[] = {
    "wallpaper",       "theme",      "taskbar_pins",        "explorer_favourites",     "browser",
    "auto_launch",     "auto_close", "app_launch_delay_ms", "notifications",           "network",
    "folder_redirect", "web_filter", "desktop_shortcuts",   "desktop_shortcuts_folder"};
// Mask 0 makes every section optional. The index order of these keys is the one
// decode_profile_config_t switches on.
constexpr RecordShape kProfileConfigShape{"struct ProfileConfig", kProfileConfigKeys, 0};

template <class Src>
bool decode_wallpaper(Src& s, WallpaperConfig& w) {
  return read_record(s, kWallpaperShape, [&](Src& src, std::size_t i) {
    // Index 0 is source, read as one of kWallpaperSourceNames; any other index is value.
    return i == 0 ? read_enum(src, kWallpaperSourceNames, w.source) : read_string(src, w.value);
  });
}

template <class Src>
bool decode_theme(Src& s, ThemeConfig& t) {
  // The record has a single key, so the index is not needed.
  return read_record(s, kThemeShape, [&](Src& src, std::size_t) {
    return read_enum(src, kAppearanceNames, t.appearance);
  });
}

// Shared by PinnedApp and NamedPath, which both hold name and path; the shape passed in sets the
// type name used in messages.
template <class Src, class T>
bool decode_name_path(Src& s, const RecordShape& shape, T& item) {
  return read_record(s, shape, [&](Src& src, std::size_t i) {
    return read_string(src, i == 0 ? item.name : item.path);
  });
}

template <class Src>
bool decode_shortcut(Src& s, DesktopShortcut& d) {
  return read_record(s, kShortcutShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_string(src, d.name);
      case 1:
        return read_string(src, d.url);
      default:
        return read_optional_string(src, d.icon);
    }
  });
}

template <class Src>
bool decode_browser(Src& s, BrowserSelection& b) {
  return read_record(s, kBrowserShape, [&](Src& src, std::size_t i) {
    return read_string(src, i == 0 ? b.browser : b.profile);
  });
}

template <class Src>
bool decode_notifications(Src& s, NotificationConfig& n) {
  return read_record(s, kNotificationShape,
                     [&](Src& src, std::size_t) { return read_string_list(src, n.suppress_apps); });
}

template <class Src>
bool decode_network(Src& s, NetworkConfig& n) {
  return read_record(s, kNetworkShape, [&](Src& src, std::size_t i) {
    // The index picks which optional string is filled: 0 is vpn_connect, 1 is default_printer and
    // 2 is proxy.
    auto& field = i == 0 ? n.vpn_connect : i == 1 ? n.default_printer : n.proxy;
    return read_optional_string(src, field);
  });
}

template <class Src>
bool decode_folders(Src& s, FolderRedirectConfig& f) {
  return read_record(s, kFolderShape, [&](Src& src, std::size_t i) {
    // The same index-to-field choice applies to the three folders: desktop, documents, downloads.
    auto& field = i == 0 ? f.desktop : i == 1 ? f.documents : f.downloads;
    return read_optional_string(src, field);
  });
}

template <class Src>
bool decode_web_filter(Src& s, WebFilterConfig& w) {
  return read_record(s, kWebFilterShape,
                     [&](Src& src, std::size_t) { return read_string_list(src, w.block_domains); });
}

// An auto_close item is a bare string or the object form; every other shape,
// and any failure inside the object form, gives one message. In text the
// item must still be well-formed: its own syntax errors are reported as such.
template <class Src>
bool decode_app_action(Src& s, AppAction& a) {
  Kind kind{};
  // The kind is only peeked, so each branch still reads the item from its start.
  if (!s.peek_kind(kind)) return false;
  if (kind == Kind::String) {
    // A bare string is the short form: "notepad" gives match "notepad" with action Minimise.
    a.action = CloseAction::Minimise;
    return s.read_string(a.match);
  }
  if (kind == Kind::Object) {
    // The position before the object is kept so that a failed object read can be undone.
    const auto start = s.mark();
    // The object is decoded into a fresh AppAction, so a partly filled attempt never reaches a.
    AppAction attempt;
    const bool ok = read_record(s, kAppActionShape, [&](Src& src, std::size_t i) {
      return i == 0 ? read_string(src, attempt.match)
                    : read_enum(src, kCloseActionNames, attempt.action);
    });
    if (ok) {
      a = std::move(attempt);
      return true;
    }
    // After going back to the item's start, the object form's own error gives way to the single
    // message below.
    s.rewind(start);
  }
  // check_value confirms the item is a well-formed value. If it is not, that error stands; only a
  // well-formed item gets kNoAppActionForm.
  if (!s.check_value()) return false;
  return s.fail_in_sequence(kNoAppActionForm);
}

template <class Src, class T, class Decode>
bool decode_section_list(Src& s, std::optional<std::vector<T>>& out, Decode&& decode) {
  // A null section gives an empty optional; otherwise every element goes through decode, and one
  // failing element fails the whole section.
  return read_nullable(
      s, out, [&](Src& src, std::vector<T>& list) { return read_list(src, list, decode); });
}

template <class Src>
bool decode_profile_config_t(Src& s, ProfileConfig& c) {
  // i is the key's position in kProfileConfigKeys, so "auto_close" arrives as 6. Every section
  // also accepts null, through read_nullable or decode_section_list.
  return read_record(s, kProfileConfigShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_nullable(src, c.wallpaper, decode_wallpaper<Src>);
      case 1:
        return read_nullable(src, c.theme, decode_theme<Src>);
      case 2:
        return decode_section_list(src, c.taskbar_pins, [](Src& e, PinnedApp& p) {
          return decode_name_path(e, kPinnedAppShape, p);
        });
      case 3:
        return decode_section_list(src, c.explorer_favourites, [](Src& e, NamedPath& p) {
          return decode_name_path(e, kNamedPathShape, p);
        });
      case 4:
        return read_nullable(src, c.browser, decode_browser<Src>);
      case 5:
        return read_nullable(src, c.auto_launch, read_string_list<Src>);
      case 6:
        return decode_section_list(src, c.auto_close, decode_app_action<Src>);
      case 7:
        return read_nullable(src, c.app_launch_delay_ms, read_u64<Src>);
      case 8:
        return read_nullable(src, c.notifications, decode_notifications<Src>);
      case 9:
        return read_nullable(src, c.network, decode_network<Src>);
      case 10:
        return read_nullable(src, c.folder_redirect, decode_folders<Src>);
      case 11:
        return read_nullable(src, c.web_filter, decode_web_filter<Src>);
      case 12:
        return decode_section_list(src, c.desktop_shortcuts, decode_shortcut<Src>);
      default:
        // Index 13, desktop_shortcuts_folder, is a plain nullable string.
        return read_nullable(src, c.desktop_shortcuts_folder, read_string<Src>);
    }
  });
}

template <class T>
void write_name_path(std::string& out, const T& item) {
  // Writes name and then path, the key order both reader shapes list.
  ObjectWriter o(out);
  write_string(o.key("name"), item.name);
  write_string(o.key("path"), item.path);
  o.close();
}

void write_optional_member(ObjectWriter& o, std::string_view key,
                           const std::optional<std::string>& value) {
  // An absent value writes no key at all, so a later read leaves that optional empty.
  if (value) write_string(o.key(key), *value);
}

}  // namespace

bool decode_profile_config(TextSource& s, ProfileConfig& out) {
  return decode_profile_config_t(s, out);
}
bool decode_profile_config(ValueSource& s, ProfileConfig& out) {
  return decode_profile_config_t(s, out);
}

// Only the parsed-value form is read here; named_paths_from_value relies on it.
bool decode_named_paths(ValueSource& s, std::vector<NamedPath>& out) {
  return read_list(
      s, out, [](ValueSource& e, NamedPath& p) { return decode_name_path(e, kNamedPathShape, p); });
}

// Absent sections are left out rather than written as null, and reading the output gives the same
// empty optionals. Present sections follow kProfileConfigKeys order.
void write_profile_config_to(std::string& out, const ProfileConfig& c) {
  ObjectWriter o(out);
  if (c.wallpaper) {
    // Each nested writer fills the outer member and is closed before the outer writer's next key,
    // so its closing brace lands inside that member.
    ObjectWriter w(o.key("wallpaper"));
    write_string(w.key("source"), enum_name(kWallpaperSourceNames, c.wallpaper->source));
    write_string(w.key("value"), c.wallpaper->value);
    w.close();
  }
  if (c.theme) {
    ObjectWriter t(o.key("theme"));
    write_string(t.key("appearance"), enum_name(kAppearanceNames, c.theme->appearance));
    t.close();
  }
  // Both name/path lists reuse write_name_path, one instantiation per record type.
  if (c.taskbar_pins)
    write_list(o.key("taskbar_pins"), *c.taskbar_pins, write_name_path<PinnedApp>);
  if (c.explorer_favourites) {
    write_list(o.key("explorer_favourites"), *c.explorer_favourites, write_name_path<NamedPath>);
  }
  if (c.browser) {
    ObjectWriter b(o.key("browser"));
    write_string(b.key("browser"), c.browser->browser);
    write_string(b.key("profile"), c.browser->profile);
    b.close();
  }
  if (c.auto_launch) write_string_list(o.key("auto_launch"), *c.auto_launch);
  if (c.auto_close) {
    // Items are always written in the object form, even with action Minimise; the bare-string form
    // is only accepted on read.
    write_list(o.key("auto_close"), *c.auto_close, [](std::string& out2, const AppAction& a) {
      ObjectWriter item(out2);
      write_string(item.key("match"), a.match);
      write_string(item.key("action"), enum_name(kCloseActionNames, a.action));
      item.close();
    });
  }
  if (c.app_launch_delay_ms) write_unsigned(o.key("app_launch_delay_ms"), *c.app_launch_delay_ms);
  if (c.notifications) {
    ObjectWriter n(o.key("notifications"));
    write_string_list(n.key("suppress_apps"), c.notifications->suppress_apps);
    n.close();
  }
  // Only the fields that are set are written, so a network with none set comes out as an empty
  // object.
  if (c.network) {
    ObjectWriter n(o.key("network"));
    write_optional_member(n, "vpn_connect", c.network->vpn_connect);
    write_optional_member(n, "default_printer", c.network->default_printer);
    write_optional_member(n, "proxy", c.network->proxy);
    n.close();
  }
  if (c.folder_redirect) {
    ObjectWriter f(o.key("folder_redirect"));
    write_optional_member(f, "desktop", c.folder_redirect->desktop);
    write_optional_member(f, "documents", c.folder_redirect->documents);
    write_optional_member(f, "downloads", c.folder_redirect->downloads);
    f.close();
  }
  if (c.web_filter) {
    ObjectWriter w(o.key("web_filter"));
    write_string_list(w.key("block_domains"), c.web_filter->block_domains);
    w.close();
  }
  if (c.desktop_shortcuts) {
    write_list(o.key("desktop_shortcuts"), *c.desktop_shortcuts,
               [](std::string& out2, const DesktopShortcut& d) {
                 ObjectWriter item(out2);
                 write_string(item.key("name"), d.name);
                 write_string(item.key("url"), d.url);
                 write_optional_member(item, "icon", d.icon);
                 item.close();
               });
  }
  if (c.desktop_shortcuts_folder) {
    write_string(o.key("desktop_shortcuts_folder"), *c.desktop_shortcuts_folder);
  }
  o.close();
}

std::string write_profile_config(const ProfileConfig& c) {
  std::string out;
  write_profile_config_to(out, c);
  return out;
}

// Both entry points reach decode_profile_config_t through the overloads above, so text and parsed
// values accept the same shapes.
JsonResult<ProfileConfig> read_profile_config(std::string_view text) {
  return decode_text<ProfileConfig>(
      text, [](TextSource& s, ProfileConfig& c) { return decode_profile_config(s, c); });
}

JsonResult<ProfileConfig> profile_config_from_value(const Value& v) {
  return decode_value<ProfileConfig>(
      v, [](ValueSource& s, ProfileConfig& c) { return decode_profile_config(s, c); });
}

}  // namespace tandrel::json
