#include "modules/hosts_block.hpp"

#include <algorithm>

#include "modules/module_text.hpp"

namespace tandrel::modules::hosts {
namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

void strip_prefix(std::string& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
}

void cut_at(std::string& text, char c) {
  const auto pos = text.find(c);
  if (pos != std::string::npos) text.erase(pos);
}

// Lines split at "\n"; a "\r" right before the "\n" belongs to the line
// ending; a final "\n" does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

enum class Marker { None, Begin, End };

// Markers are recognised with white space around them; the user's lines
// themselves are kept byte for byte.
Marker marker_of(std::string_view line) {
  const auto trimmed = trim_white_space(line);
  if (trimmed == kBeginMarker) return Marker::Begin;
  if (trimmed == kEndMarker) return Marker::End;
  return Marker::None;
}

void append_block(std::string& out, const std::vector<std::string>& domains) {
  out += kBeginMarker;
  out += '\n';
  for (const auto& domain : domains) {
    for (const std::string_view www : {"", "www."}) {
      for (const std::string_view address : {"127.0.0.1 ", "::1 "}) {
        out += address;
        out += www;
        out += domain;
        out += '\n';
      }
    }
  }
  out += kEndMarker;
}

}  // namespace

std::optional<std::string> normalize_domain(std::string_view entry) {
  std::string text = lower_unicode(trim_white_space(entry));
  strip_prefix(text, "https://");
  strip_prefix(text, "http://");
  cut_at(text, '/');
  cut_at(text, ':');
  if (text.empty()) return std::nullopt;
  strip_prefix(text, "www.");
  if (text.empty()) return std::nullopt;
  if (text.find('.') == std::string::npos || text.find(' ') != std::string::npos) {
    return std::nullopt;
  }
  if (has_control_character(text)) return std::nullopt;
  return text;
}

std::vector<std::string> normalize_domains(const std::vector<std::string>& entries) {
  std::vector<std::string> domains;
  domains.reserve(entries.size());
  for (const auto& entry : entries) {
    if (auto domain = normalize_domain(entry)) domains.push_back(std::move(*domain));
  }
  // std::string compares as unsigned bytes, which is the order the block uses.
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  return domains;
}

std::string outside_text(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  std::vector<Marker> markers(lines.size());
  std::transform(lines.begin(), lines.end(), markers.begin(), marker_of);
  // A begin marker opens a block only when the next marker line after it is
  // an end marker. Otherwise it is dropped on its own: a block running on to
  // the end of the file, or to the end marker of a later block, would take
  // the user's lines in between with it.
  std::vector<bool> opens_block(lines.size(), false);
  bool next_marker_is_end = false;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (markers[i] == Marker::End) {
      next_marker_is_end = true;
    } else if (markers[i] == Marker::Begin) {
      opens_block[i] = next_marker_is_end;
      next_marker_is_end = false;
    }
  }
  std::vector<std::string_view> kept;
  kept.reserve(lines.size());
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (in_block) {
      if (markers[i] == Marker::End) in_block = false;
      continue;
    }
    if (markers[i] == Marker::Begin) {
      in_block = opens_block[i];
      continue;
    }
    kept.push_back(lines[i]);
  }
  while (!kept.empty() && trim_white_space(kept.back()).empty()) kept.pop_back();

  std::string out;
  std::size_t size = 0;
  for (const auto line : kept) size += line.size() + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out += '\n';
    out += kept[i];
  }
  return out;
}

HostsText compose_hosts_text(std::string_view file_text, const std::vector<std::string>& domains) {
  HostsText result;
  result.text = outside_text(file_text);
  const bool has_user_text = !trim_white_space(result.text).empty();
  if (has_user_text) {
    result.text += '\n';
    result.user_length = result.text.size();
  } else {
    result.text.clear();
  }
  if (domains.empty()) return result;
  if (has_user_text) result.text += '\n';
  append_block(result.text, domains);
  result.text += '\n';
  return result;
}

}  // namespace tandrel::modules::hosts
