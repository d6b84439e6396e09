/*
 * Decodes UTF-8 one sequence at a time through decode_first, which wraps utf8::sequence and
 * utf8::decode. An invalid sequence comes back as U+FFFD, with the length of its maximal
 * ill-formed prefix. Trimming, first_word and lossy_utf8 all advance by that length, which is at
 * least one byte, so their loops always move forward. Trimming at the end uses decode_last, which
 * searches suffixes instead. The hex and percent helpers work byte by byte and never decode.
 */
#include "core/text.hpp"

#include <optional>

#include "core/utf8.hpp"

namespace tandrel::text {
namespace {

// Decodes the last code point of `bytes` when it is valid UTF-8.
std::optional<CodePoint> decode_last(std::string_view bytes) {
  // Tries suffixes shortest first and accepts one only when its whole length is one valid
  // sequence. For "é" (C3 A9), the 1-byte suffix A9 is invalid, and the 2-byte suffix decodes to
  // U+00E9 with length 2. Trailing invalid bytes give nullopt, which stops the trim.
  for (std::size_t len = 1; len <= 4 && len <= bytes.size(); ++len) {
    const auto d = decode_first(bytes.substr(bytes.size() - len));
    if (d.valid && d.length == len) return d;
  }
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  // The same test serves trimming and first_word, so both agree on what counts as a separator.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The ASCII part of is_white_space (tab through carriage return, and space), used for bytes below
// 0x80 so that they are never decoded.
bool is_ascii_space(unsigned char b) {
  return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

}  // namespace

CodePoint decode_first(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t bad = 0;
  const std::size_t len = utf8::sequence(p, p + bytes.size(), bad);
  // The length is the ill-formed prefix, so a caller that skips it resumes right after the bad
  // bytes.
  if (len == 0) return {0xFFFD, bad, false};
  return {static_cast<char32_t>(utf8::decode(p, len)), len, true};
}

void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

void append_hex(std::string& out, std::uint8_t byte, HexCase letters) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  // High nibble first: 0xA7 gives "a7", or "A7" with HexCase::Upper.
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Exactly two characters per byte, so one reservation suffices.
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) append_hex(out, byte);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: "a%2" ends too early and is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F" this gives 2*16+15 = 47, one byte in 0..255.
        bytes += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's ++i then moves past the escape.
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

std::string_view trim_white_space(std::string_view text) {
  // ASCII bytes are judged on their own; only other bytes are decoded.
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      text.remove_prefix(1);
      continue;
    }
    // A non-ASCII lead byte is decoded, and an invalid sequence stops the trim rather than being
    // removed.
    const auto d = decode_first(text);
    if (!d.valid || !is_white_space(d.value)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.back());
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      text.remove_suffix(1);
      continue;
    }
    // For U+3000 at the end (E3 80 80), all three bytes are removed at once.
    const auto d = decode_last(text);
    if (!d || !is_white_space(d->value)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

std::string_view first_word(std::string_view text) {
  // With leading white space gone, the word starts at index 0.
  text = trim_white_space(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const auto d = decode_first(text.substr(end));
    // An invalid sequence is not white space, so its bytes count as part of the word.
    if (d.valid && is_white_space(d.value)) break;
    end += d.length;
  }
  // Empty when the text was empty or all white space.
  return text.substr(0, end);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto d = decode_first(bytes);
    if (d.valid) {
      // A valid sequence is copied as its original bytes, not re-encoded.
      out.append(bytes.substr(0, d.length));
    } else {
      // One replacement per maximal ill-formed prefix. For E2 82 41, the third byte fails with bad
      // = 2, so the output is U+FFFD followed by "A".
      utf8::append(out, 0xFFFD);
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

}  // namespace tandrel::text
