// Modes, profiles and the two module-state payloads built from settings
// records (the Finder sidebar's list and the theme's appearance).

#include "json/codecs.hpp"
#include "json/enum_names.hpp"
#include "json/writer.hpp"

namespace tandrel::json {

namespace {

constexpr std::string_view kProfileKeys[] = {"mode", "name", "config"};
// The mask has one bit per entry of kProfileKeys. 0b111 covers mode, name and config, while shapes
// elsewhere leave the bits of their optional keys clear.
constexpr RecordShape kProfileShape{"struct Profile", kProfileKeys, 0b111};

template <class Src>
bool decode_profile_t(Src& s, Profile& p) {
  // read_record passes the index in kProfileKeys of each key it meets: 0 is mode, 1 is name and
  // any other index is config.
  return read_record(s, kProfileShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_enum(src, kModeNames, p.mode);
      case 1:
        return read_string(src, p.name);
      default:
        return decode_profile_config(src, p.config);
    }
  });
}

}  // namespace

// One overload per source type lets the templated decoders call decode_mode with either text or a
// parsed value.
bool decode_mode(TextSource& s, Mode& out) {
  return read_enum(s, kModeNames, out);
}
bool decode_mode(ValueSource& s, Mode& out) {
  return read_enum(s, kModeNames, out);
}
bool decode_profile(TextSource& s, Profile& out) {
  return decode_profile_t(s, out);
}
bool decode_profile(ValueSource& s, Profile& out) {
  return decode_profile_t(s, out);
}

std::string write_mode(Mode m) {
  return json::quoted(mode_text(m));
}

std::string write_optional_mode(std::optional<Mode> m) {
  // An empty optional writes the bare literal null, not a quoted string.
  return m ? write_mode(*m) : "null";
}

JsonResult<Mode> mode_from_value(const Value& v) {
  return decode_value<Mode>(v, [](ValueSource& s, Mode& m) { return decode_mode(s, m); });
}

JsonResult<Mode> read_mode(std::string_view text) {
  return decode_text<Mode>(text, [](TextSource& s, Mode& m) { return decode_mode(s, m); });
}

namespace {
// Keys are written in kProfileKeys order, with the config nested in place as an object.
void write_profile_to(std::string& out, const Profile& p) {
  ObjectWriter o(out);
  write_string(o.key("mode"), mode_text(p.mode));
  write_string(o.key("name"), p.name);
  write_profile_config_to(o.key("config"), p.config);
  o.close();
}
}  // namespace

std::string write_profile(const Profile& p) {
  std::string out;
  write_profile_to(out, p);
  return out;
}

std::string write_profiles(const std::vector<Profile>& ps) {
  std::string out;
  write_list(out, ps, write_profile_to);
  return out;
}

JsonResult<Profile> profile_from_value(const Value& v) {
  return decode_value<Profile>(v, [](ValueSource& s, Profile& p) { return decode_profile(s, p); });
}

// Each path becomes a two-member object inside a Value. Value objects order members by key bytes,
// so "name" comes before "path".
Value named_paths_to_value(const std::vector<NamedPath>& paths) {
  Value::array_t items;
  items.reserve(paths.size());
  for (const auto& p : paths) {
    Value::object_t members;
    members.emplace("name", p.name);
    members.emplace("path", p.path);
    items.emplace_back(std::move(members));
  }
  return Value(std::move(items));
}

JsonResult<std::vector<NamedPath>> named_paths_from_value(const Value& v) {
  return decode_value<std::vector<NamedPath>>(
      v, [](ValueSource& s, std::vector<NamedPath>& out) { return decode_named_paths(s, out); });
}

std::string_view appearance_text(Appearance a) {
  return enum_name(kAppearanceNames, a);
}

Value appearance_to_value(std::optional<Appearance> a) {
  // An empty optional becomes a default Value, which is JSON null; optional_appearance_from_value
  // reads that back as empty through read_nullable.
  if (!a) return Value();
  return Value(std::string(appearance_text(*a)));
}

JsonResult<std::optional<Appearance>> optional_appearance_from_value(const Value& v) {
  return decode_value<std::optional<Appearance>>(
      v, [](ValueSource& s, std::optional<Appearance>& out) {
        // A non-null value must be one of kAppearanceNames, "light" or "dark".
        return read_nullable(s, out, [](ValueSource& src, Appearance& a) {
          return read_enum(src, kAppearanceNames, a);
        });
      });
}

}  // namespace tandrel::json
