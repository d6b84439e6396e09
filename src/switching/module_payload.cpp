#include "switching/module_payload.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tandrel::switching {
namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid sequence yields U+FFFD and
// consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const int c = cont(static_cast<std::size_t>(k));
    if (c < 0) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | static_cast<char32_t>(c);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters a debug text shows as \u{..}: controls and invisible format
// characters, so a message never carries them raw.
bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x61C ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shown_escaped(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip text, written with a ".0" when integral and an
// exponent without "+" or leading zeros ("1e21", "1e-7").
std::string float_text(double d) {
  std::string t = fmt::format("{}", d);
  const auto e = t.find('e');
  if (e == std::string::npos) {
    if (t.find('.') == std::string::npos) t += ".0";
    return t;
  }
  std::string mantissa = t.substr(0, e);
  std::string exponent = t.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + sign + exponent;
}

}  // namespace

std::string describe_unexpected(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", float_text(v.get<double>()));
  if (v.is_string()) return "string " + debug_quoted(v.get_ref<const std::string&>());
  if (v.is_array()) return "sequence";
  return "map";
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
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

Result<std::optional<std::string>> optional_string_from_value(const json::Value& v) {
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
