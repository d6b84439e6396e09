/*
 * Carries out the generic conversions of module payloads to and from JSON values. It also builds
 * the Serialization errors that record readers share. The readers check the JSON kind first and
 * never coerce, so a wrong shape fails with the expected kind named. Appearance and named paths
 * are handed to the json layer, and its errors are turned into TandrelError.
 */
#include "switching/module_payload.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "json/source.hpp"

namespace tandrel::switching {

std::string describe_unexpected(const json::Value& v) {
  return json::describe_value(v);
}

TandrelError invalid_type(const json::Value& found, std::string_view expected) {
  return TandrelError::serialization(
      fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

TandrelError invalid_length(std::size_t length, std::string_view expected) {
  return TandrelError::serialization(
      fmt::format("invalid length {}, expected {}", length, expected));
}

TandrelError missing_field(std::string_view name) {
  return TandrelError::serialization(fmt::format("missing field `{}`", name));
}

Result<std::string> string_from_value(const json::Value& v) {
  // No coercion: the number 5 fails as "invalid type: integer `5`, expected a string".
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

Result<std::optional<std::string>> optional_string_from_value(const json::Value& v) {
  // Null reads as an empty optional; any other non-string fails with the plain string wording.
  if (v.is_null()) return std::optional<std::string>{};
  auto s = string_from_value(v);
  if (!s) return fail(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Result<bool> bool_from_value(const json::Value& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

json::Value PayloadTraits<std::optional<std::string>>::to_value(
    const std::optional<std::string>& s) {
  // An empty optional is stored as JSON null, which optional_string_from_value reads back as
  // empty.
  return s ? json::Value(*s) : json::Value(nullptr);
}

json::Value PayloadTraits<std::vector<std::string>>::to_value(
    const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

Result<std::vector<std::string>> PayloadTraits<std::vector<std::string>>::from_value(
    const json::Value& v) {
  // The first non-string element fails the whole list; no partial list is returned.
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = string_from_value(item);
    if (!s) return fail(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

json::Value PayloadTraits<std::optional<Appearance>>::to_value(const std::optional<Appearance>& a) {
  return json::appearance_to_value(a);
}

Result<std::optional<Appearance>> PayloadTraits<std::optional<Appearance>>::from_value(
    const json::Value& v) {
  auto a = json::optional_appearance_from_value(v);
  // The json layer's own error is turned into a TandrelError, so callers get one error type.
  if (!a) return fail(json::to_error(a.error()));
  return *a;
}

json::Value PayloadTraits<std::vector<NamedPath>>::to_value(const std::vector<NamedPath>& paths) {
  return json::named_paths_to_value(paths);
}

Result<std::vector<NamedPath>> PayloadTraits<std::vector<NamedPath>>::from_value(
    const json::Value& v) {
  auto paths = json::named_paths_from_value(v);
  if (!paths) return fail(json::to_error(paths.error()));
  return std::move(*paths);
}

}  // namespace tandrel::switching
