#include "platform/linux/file_url_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "core/text.hpp"

namespace tandrel::platform::linux_standin {
namespace {

// '%' is not in the kept set, so a literal '%' in a path is always escaped and decoding gives the
// same bytes back.
bool kept_as_is(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string file_url_of_absolute_path(std::string_view absolute_path) {
  std::string url = "file://";
  for (const char ch : absolute_path) {
    // Bytes above 0x7F are then compared and hex-encoded as 0-255, never as negative values.
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      url += ch;
    } else {
      url += '%';
      text::append_hex(url, c, text::HexCase::Upper);
    }
  }
  return url;
}

std::optional<std::string> path_of_file_url(std::string_view url) {
  if (!text::starts_with_ignoring_ascii_case(url, "file://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::string path = text::percent_decode(rest);
  // Decoding "%00" yields a NUL byte, which no C path can hold.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  return path;
}

expected<std::string, std::error_code> absolute_path(const std::string& path) {
  using Failed = unexpected<std::error_code>;
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Failed(std::make_error_code(std::errc::invalid_argument));
  }
  if (path.front() == '/') return path;
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  if (!cwd) return Failed(std::error_code(errno, std::generic_category()));
  std::string out(cwd.get());
  // The path is joined as text: "." and ".." are kept, and a working directory of "/" gives
  // "/docs" for "docs", not "//docs".
  if (out.empty() || out.back() != '/') out += '/';
  return out + path;
}

}  // namespace tandrel::platform::linux_standin
