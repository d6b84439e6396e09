/*
 * Expands %NAME% references and builds a path's comparison key from the expanded text. Expansion
 * splits the text at every '%' and treats the pieces in turn, looking names up through the given
 * Env; normalize_path works on that result.
 */
#include "platform/env_paths.hpp"

#include <algorithm>
#include <vector>

#include "platform/unicode_lower.hpp"
#include "platform/utf8_check.hpp"

namespace tandrel::platform {
namespace {

// There is always at least one piece: "a%b%c" gives "a", "b" and "c", and a trailing '%' gives a
// final empty piece.
std::vector<std::string_view> split_at_percent(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto pos = text.find('%', start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::string expand_env_vars(std::string_view text, const Env& env) {
  const auto pieces = split_at_percent(text);
  // k signs give k + 1 pieces: an even piece count means a stray sign.
  if (pieces.size() % 2 == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto piece = pieces[i];
    // Even pieces are literal text and odd ones lie between two signs: "50%%" splits into "50", ""
    // and "", and yields "50%".
    if (i % 2 == 0) {
      out += piece;
    } else if (piece.empty()) {
      out += '%';
    } else if (auto value = env.get(piece); value && is_valid_utf8(*value)) {
      out += *value;
    } else {
      out += '%';
      out += piece;
      out += '%';
    }
  }
  return out;
}

std::string normalize_path(std::string_view text, const Env& env) {
  std::string path = expand_env_vars(text, env);
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return lower_unicode(path);
}

}  // namespace tandrel::platform
