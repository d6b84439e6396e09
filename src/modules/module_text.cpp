#include "modules/module_text.hpp"

#include "core/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace tandrel::modules {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes used; for an invalid sequence, its maximal invalid prefix
  bool valid;
};

// Decodes one UTF-8 sequence at the start of `bytes` (which is not empty).
Decoded decode_one(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t bad = 0;
  const std::size_t len = utf8::sequence(p, p + bytes.size(), bad);
  if (len == 0) return {0xFFFD, bad, false};
  return {static_cast<char32_t>(utf8::decode(p, len)), len, true};
}

// Decodes the last code point of `bytes` when it is valid UTF-8.
std::optional<Decoded> decode_last(std::string_view bytes) {
  for (std::size_t len = 1; len <= 4 && len <= bytes.size(); ++len) {
    const auto d = decode_one(bytes.substr(bytes.size() - len));
    if (d.valid && d.length == len) return d;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  utf8::append(out, c);
}

bool is_printable(char32_t c) {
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

std::string_view trim_white_space(std::string_view text) {
  // ASCII bytes are judged on their own; only other bytes are decoded.
  const auto is_ascii_space = [](unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; };
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      text.remove_prefix(1);
      continue;
    }
    const auto d = decode_one(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.back());
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      text.remove_suffix(1);
      continue;
    }
    const auto d = decode_last(text);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

std::string_view first_word(std::string_view text) {
  text = trim_white_space(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const auto d = decode_one(text.substr(end));
    if (d.valid && is_white_space(d.code_point)) break;
    end += d.length;
  }
  return text.substr(0, end);
}

std::string lower_unicode(std::string_view text) {
  // ASCII text (nearly every domain and host name) lower-cases byte by
  // byte, exactly as the full mapping would; only other text goes to ICU.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto d = decode_one(bytes);
    if (d.valid) {
      out.append(bytes.substr(0, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::string quoted_literal(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string_view rest = valid;
  std::string out = "\"";
  bool first = true;
  while (!rest.empty()) {
    const auto d = decode_one(rest);
    const char32_t c = d.code_point;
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
      default: {
        // A combining mark at the very start has nothing to attach to.
        const bool lone_mark =
            first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
        if (is_printable(c) && !lone_mark) {
          out.append(rest.substr(0, d.length));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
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
