/*
 * Builds the double-quoted form of a text used in error messages, deciding which characters to
 * escape from ICU's general categories. It also passes on a finished child's ending text.
 */
#include "modules/module_text.hpp"

#include <unicode/uchar.h>

#include <cstdint>

#include <fmt/format.h>

namespace tandrel::modules {
namespace {

bool is_printable(char32_t c) {
  // A plain space is the only separator kept as is; other separators, controls, format characters,
  // surrogates, private-use and unassigned code points all count as unprintable.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted_literal(std::string_view input) {
  // The input is first made valid UTF-8, so every decode_first call below sees a whole, valid
  // sequence.
  const std::string valid = text::lossy_utf8(input);
  std::string_view rest = valid;
  std::string out = "\"";
  bool first = true;
  while (!rest.empty()) {
    const auto d = text::decode_first(rest);
    const char32_t c = d.value;
    // A short escape from text::short_escape, when there is one, wins over every check below.
    if (const auto escape = text::short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c == '\0') {
      out += "\\0";
    } else {
      // A combining mark at the very start has nothing to attach to.
      const bool lone_mark =
          first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
      if (is_printable(c) && !lone_mark) {
        // A printable character is copied as its original UTF-8 bytes.
        out.append(rest.substr(0, d.length));
      } else {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      }
    }
    first = false;
    rest.remove_prefix(d.length);
  }
  out += '"';
  return out;
}

std::string exit_status_text(const platform::ProcessResult& result) {
  return result.end_text();
}

}  // namespace tandrel::modules
