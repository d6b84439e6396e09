/*
 * Turns JSON values into typed command arguments, failing with messages such as "invalid type:
 * integer `3`, expected a string", where describe_value renders the offending value.
 */
#include "shell/command_arguments.hpp"

#include <fmt/format.h>

namespace tandrel::shell {
namespace {

json::JsonError invalid_type(const json::Value& v, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_value(v), expected)};
}

// The reader's debug form of a string: quotes, backslashes and control
// characters escaped.
std::string debug_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_value(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::Value::value_t::number_float: {
      std::string text = v.dump();
      // A float whose text has no point, exponent or n (as in null or nan) gets ".0" appended, so
      // a dump of 3 reads `3.0`.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case json::Value::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case json::Value::value_t::array:
      return "sequence";
    case json::Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

json::JsonResult<std::string> string_argument(const json::Value& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The first non-string item fails the whole list, and the message describes that item rather than
// the array.
json::JsonResult<std::vector<std::string>> string_list_argument(const json::Value& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return unexpected(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

json::JsonResult<std::uint64_t> u64_argument(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Signed integers are accepted when not negative. For example, -5 gives "invalid value: integer
  // `-5`, expected u64", while floats and other kinds give an invalid-type error.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return unexpected(json::JsonError{fmt::format("invalid value: integer `{}`, expected u64", n)});
  }
  return unexpected(invalid_type(v, "u64"));
}

json::JsonResult<std::optional<std::string>> optional_string_argument(const json::Value& v) {
  // JSON null gives the empty optional; any other non-string is refused.
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace tandrel::shell
