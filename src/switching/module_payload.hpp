#pragma once
// Conversions between a module's own payload type and the generic JSON value
// a ModuleState carries.
//
//   auto state = make_module_state("wallpaper", std::optional<std::string>{path});
//   auto path = payload<std::optional<std::string>>(*state);   // Serialization on a bad shape
//
// A payload type T is usable once PayloadTraits<T> is specialised with
//   static json::Value to_value(const T&);
//   static Result<T> from_value(const json::Value&);   // fails with the Serialization kind
// Objects of the generic value keep their members in ascending byte order of
// their keys, so a record's fields are stored sorted whatever their order.
// Traits for plain texts, optional texts, lists of texts, the appearance,
// the Finder's named paths and the raw value are given here; modules with
// a record of their own specialise the template next to that record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/profile_config.hpp"
#include "json/decode.hpp"
#include "json/json.hpp"
#include "store/module_state.hpp"

namespace tandrel::switching {

template <class T>
struct PayloadTraits;

// The payload as a JSON value, under the module's identifier.
template <class T>
Result<ModuleState> make_module_state(std::string_view module, const T& payload) {
  return ModuleState{std::string(module), PayloadTraits<T>::to_value(payload)};
}

// A state whose payload is always null (modules with nothing to capture).
inline ModuleState null_module_state(std::string_view module) {
  return ModuleState{std::string(module), json::Value(nullptr)};
}

// Converts a copy of the state's data back into the module's type.
template <class T>
Result<T> payload(const ModuleState& state) {
  return PayloadTraits<T>::from_value(state.data);
}

// ---- the reader's wording, for payload types of the modules ----

// How a value shows in "invalid type: {}, expected {}": "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\""
// (escaped as a debug text), "sequence" or "map".
std::string describe_unexpected(const json::Value& v);
// "serialization error: invalid type: {found}, expected {expected}".
TandrelError invalid_type(const json::Value& found, std::string_view expected);
// "serialization error: invalid length {length}, expected {expected}".
TandrelError invalid_length(std::size_t length, std::string_view expected);
// "serialization error: missing field `{name}`".
TandrelError missing_field(std::string_view name);

// A payload read with the typed decoders (json/decode.hpp): records through
// json::read_record, with the reader's own error wording.
template <class T, class Decode>
Result<T> decode_payload(const json::Value& v, Decode&& decode) {
  auto decoded = json::decode_value<T>(v, std::forward<Decode>(decode));
  if (!decoded) return fail(json::to_error(decoded.error()));
  return std::move(*decoded);
}

// Field readers shared by record payloads.
Result<std::string> string_from_value(const json::Value& v);
Result<std::optional<std::string>> optional_string_from_value(const json::Value& v);
Result<bool> bool_from_value(const json::Value& v);

// ---- traits of the common payload types ----

template <>
struct PayloadTraits<json::Value> {
  static json::Value to_value(const json::Value& v) { return v; }
  static Result<json::Value> from_value(const json::Value& v) { return v; }
};

template <>
struct PayloadTraits<std::string> {
  static json::Value to_value(const std::string& s) { return json::Value(s); }
  static Result<std::string> from_value(const json::Value& v) { return string_from_value(v); }
};

template <>
struct PayloadTraits<std::optional<std::string>> {
  static json::Value to_value(const std::optional<std::string>& s);
  static Result<std::optional<std::string>> from_value(const json::Value& v) {
    return optional_string_from_value(v);
  }
};

template <>
struct PayloadTraits<std::vector<std::string>> {
  static json::Value to_value(const std::vector<std::string>& items);
  static Result<std::vector<std::string>> from_value(const json::Value& v);
};

template <>
struct PayloadTraits<std::optional<Appearance>> {
  static json::Value to_value(const std::optional<Appearance>& a);
  static Result<std::optional<Appearance>> from_value(const json::Value& v);
};

template <>
struct PayloadTraits<std::vector<NamedPath>> {
  static json::Value to_value(const std::vector<NamedPath>& paths);
  static Result<std::vector<NamedPath>> from_value(const json::Value& v);
};

}  // namespace tandrel::switching
