/*
 * Turns user text into Desktop file and folder names, builds the ".webloc" property list that
 * holds a shortcut's address, extracts and checks the host of an address, and names icon cache
 * files by a 64-bit hash of their source. sanitize reads the text one UTF-8 sequence at a time
 * through next_code_point and replaces what is_replaced rejects. The functions keep no state
 * between calls.
 */
#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "modules/module_text.hpp"
#include "platform/utf8_check.hpp"

namespace tandrel::modules::desktop_shortcut {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length and sets `cp`.
// Invalid bytes count as one-byte sequences with no code point.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  cp = 0xFFFFFFFF;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The lead byte sets the length: 0xC0 to 0xDF gives two bytes, 0xE0 to 0xEF three, 0xF0 and up
  // four. A stray continuation byte, a truncated sequence or one is_valid_utf8 rejects counts as
  // one byte, with cp left at 0xFFFFFFFF.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size() || !platform::is_valid_utf8(s.substr(i, len))) return 1;
  char32_t v = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  cp = v;
  return len;
}

bool is_replaced(char32_t cp) {
  switch (cp) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      // Control characters in both ranges are replaced. The 0xFFFFFFFF of an invalid byte is not,
      // so such a byte is copied unchanged.
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacing "&" with "&amp;" never finds its own
  // "&" again, and escaping "&" first keeps the later entities intact.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

// Characters that cannot stand in a file name become '-', then blanks and leading or trailing dots
// are trimmed, so " .a/b. " gives "a-b". Text that trims to nothing becomes "shortcut".
std::string sanitize(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = next_code_point(text, i, cp);
    if (is_replaced(cp)) {
      replaced += '-';
    } else {
      replaced.append(text.substr(i, len));
    }
    i += len;
  }
  std::string_view s = trim_white_space(replaced);
  s = trim_white_space(trim_dots(s));
  return s.empty() ? std::string("shortcut") : std::string(s);
}

std::string folder_name(const std::string* setting) {
  if (setting != nullptr) {
    std::string_view trimmed = trim_white_space(*setting);
    if (!trimmed.empty()) return sanitize(trimmed);
  }
  return "Work Apps";
}

std::string webloc_content(std::string_view url) {
  std::string escaped(trim_white_space(url));
  replace_all(escaped, "&", "&amp;");
  replace_all(escaped, "<", "&lt;");
  replace_all(escaped, ">", "&gt;");
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>URL</key>\n"
      "\t<string>{}</string>\n"
      "</dict>\n"
      "</plist>\n",
      escaped);
}

std::string_view url_host(std::string_view url) {
  std::string_view s = url;
  if (auto at = s.find("://"); at != std::string_view::npos) s.remove_prefix(at + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  s = s.substr(0, s.find(':'));
  return trim_white_space(s);
}

bool is_plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ull;
  std::uint64_t v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull;
  std::uint64_t v3 = 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto word_at = [&](std::size_t at, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    }
    return m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = word_at(at, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the 0 to 7 leftover bytes, low byte first, with the low byte of the length
  // in its top byte. An 11-byte input gives one full word, then a last word of three bytes with 11
  // on top.
  const std::uint64_t last =
      (static_cast<std::uint64_t>(bytes.size()) << 56) | word_at(whole, bytes.size() - whole);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string icon_cache_name(std::string_view source) {
  std::string hashed(source);
  hashed += '\xff';  // how the source is fed to the hash: its bytes, then 0xFF
  // Any ".png" in the source gives png; otherwise a data: address gives img, and anything else
  // gives ico. The hash is written as 16 zero-padded hex digits.
  const char* ext = source.find(".png") != std::string_view::npos ? "png"
                    : source.starts_with("data:")                 ? "img"
                                                                  : "ico";
  return fmt::format("{:016x}.{}", siphash13(hashed), ext);
}

}  // namespace tandrel::modules::desktop_shortcut
