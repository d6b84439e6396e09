#include "modules/unsupported_common.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <filesystem>

namespace tandrel::modules::unsupported {
namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the white-space code point at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]) & 0x3Fu; };
  if ((b0 & 0xE0) == 0xC0 && s.size() >= 2) {
    return is_white_space(static_cast<char32_t>(((b0 & 0x1Fu) << 6) | byte(1))) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && s.size() >= 3) {
    const auto cp = static_cast<char32_t>(((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2));
    return is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space code point at the end of s, or 0. Every
// white-space character is at most three bytes long.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const auto b = static_cast<unsigned char>(s[s.size() - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    return leading_space(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string lower_unicode(std::string_view text) {
  auto s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::error_code create_folder_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec;
  // create_directories reports nothing for an existing non-folder at the
  // end of some library versions; a file in the way is an error here.
  if (!std::filesystem::is_directory(path, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace tandrel::modules::unsupported
