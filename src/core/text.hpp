#pragma once
// Small text helpers written once for every layer: ASCII case, hex digits,
// percent-decoding, trimming Unicode white space, lossy UTF-8 and the short
// escapes shared by the JSON writer, the log and quoted error texts. No
// locale and no ICU: the Unicode lower case that needs ICU stays in the
// modules layer, which links it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandrel::text {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void ascii_lower_in_place(std::string& text);

constexpr bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII letters compared regardless of case; every other byte exactly.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The value of one hex digit (either case), or -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { Lower, Upper };

// Two hex digits for the byte.
void append_hex(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Lower);

// The bytes as lower-case hex, two digits each.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// "%XX" escapes (either case) become their byte; a '%' not followed by two
// hex digits stays as it is. The result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text);

// Removes Unicode White_Space (not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

// The first word: leading Unicode White_Space skipped, ending before the
// next White_Space character (or at the end). Empty when there is none.
std::string_view first_word(std::string_view text);

struct CodePoint {
  char32_t value;      // U+FFFD for an invalid sequence
  std::size_t length;  // bytes used; for an invalid sequence, its maximal invalid prefix
  bool valid;
};

// Decodes the one UTF-8 sequence at the start of `bytes` (which is not empty).
CodePoint decode_first(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The backslash escape that the JSON writer, the log and quoted error texts
// all use for '"', '\\', '\n', '\r' and '\t'; empty for any other character.
constexpr std::string_view short_escape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace tandrel::text
