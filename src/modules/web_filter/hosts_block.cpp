#include "modules/web_filter/hosts_block.hpp"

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

// `prefix` is lower case; the text's ASCII letters match it in either case.
void strip_prefix(std::string_view& text, std::string_view prefix) {
  if (text::starts_with_ignoring_ascii_case(text, prefix)) text.remove_prefix(prefix.size());
}

void cut_at(std::string_view& text, char c) {
  text = text.substr(0, text.find(c));
}

// Walks the text line by line: lines end at "\n"; a "\r" right before the
// "\n" belongs to the line ending; a final "\n" does not start another line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  std::string_view next() {
    const auto nl = text_.find('\n', pos_);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, nl - pos_);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos_ = nl + 1;
    }
    return line;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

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
  const std::string_view trimmed = trim_white_space(entry);
  // ASCII entries (nearly all) are cut as they stand and lower-cased once at
  // the end; others get the full Unicode lower case first. Either way the
  // prefixes below are compared without regard to ASCII case.
  std::string lowered;
  std::string_view text = trimmed;
  if (!text::is_ascii(trimmed)) {
    lowered = lower_unicode(trimmed);
    text = lowered;
  }
  if (has_control_character(text)) return std::nullopt;
  strip_prefix(text, "https://");
  strip_prefix(text, "http://");
  cut_at(text, '/');
  cut_at(text, ':');
  if (text.empty()) return std::nullopt;
  strip_prefix(text, "www.");
  if (text.empty()) return std::nullopt;
  if (text.find('.') == std::string_view::npos || text.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string domain(text);
  text::ascii_lower_in_place(domain);
  return domain;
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

namespace {

// Whether the next marker line the reader meets is an end marker.
bool next_marker_is_end(LineReader reader) {
  while (!reader.done()) {
    const auto marker = marker_of(reader.next());
    if (marker != Marker::None) return marker == Marker::End;
  }
  return false;
}

// Found in both markers: a line without it cannot be a marker line.
constexpr std::string_view kMarkerCore = "tandrel distraction blocker";

// How many leading bytes of the text are whole lines that can be taken as
// they stand: up to the line holding the first marker text or "\r", if any.
std::size_t plain_prefix(std::string_view text) {
  const auto first = std::min(text.find(kMarkerCore), text.find('\r'));
  if (first == std::string_view::npos) return text.size();
  const auto line_feed = first == 0 ? std::string_view::npos : text.rfind('\n', first - 1);
  return line_feed == std::string_view::npos ? 0 : line_feed + 1;
}

// Where the last line with more than white space ends (before its line
// feed); 0 when there is none.
std::size_t content_end(std::string_view text) {
  auto end = text.size();
  while (end > 0) {
    const auto line_feed = text.rfind('\n', end - 1);
    const auto begin = line_feed == std::string_view::npos ? 0 : line_feed + 1;
    if (!trim_white_space(text.substr(begin, end - begin)).empty()) return end;
    if (line_feed == std::string_view::npos) return 0;
    end = line_feed;
  }
  return 0;
}

// Appends the lines of the file that are not the program's (see
// outside_text) to `out`. The plain lines at the start (usually the whole
// user's text) are copied in one piece; the rest is read line by line.
void append_outside_text(std::string& out, std::string_view file_text) {
  const auto start = out.size();
  const auto plain = plain_prefix(file_text);
  out.append(file_text.substr(0, plain));
  // Where the last kept line with more than white space ends: blank lines
  // after it are cut off at the end.
  auto keep_up_to = start + content_end(file_text.substr(0, plain));
  // A plain part that does not reach the end ends with the line feed that
  // separates it from the next kept line.
  bool separator_needed = false;
  bool in_block = false;
  LineReader reader(file_text.substr(plain));
  while (!reader.done()) {
    const auto line = reader.next();
    const auto marker = marker_of(line);
    if (in_block) {
      if (marker == Marker::End) in_block = false;
      continue;
    }
    if (marker == Marker::Begin) {
      // A begin marker opens a block only when the next marker line after
      // it is an end marker. Otherwise it is dropped on its own: a block
      // running on to the end of the file, or to the end marker of a later
      // block, would take the user's lines in between with it.
      in_block = next_marker_is_end(reader);
      continue;
    }
    if (separator_needed) out += '\n';
    separator_needed = true;
    out += line;
    if (!trim_white_space(line).empty()) keep_up_to = out.size();
  }
  out.resize(keep_up_to);
}

std::size_t block_size(const std::vector<std::string>& domains) {
  // Four lines per domain: "127.0.0.1 d", "::1 d", "127.0.0.1 www.d", "::1 www.d".
  std::size_t size = kBeginMarker.size() + kEndMarker.size() + 3;
  for (const auto& d : domains) size += 40 + 4 * d.size();
  return size;
}

}  // namespace

std::string outside_text(std::string_view file_text) {
  std::string out;
  out.reserve(file_text.size());
  append_outside_text(out, file_text);
  return out;
}

std::size_t composed_size_limit(std::size_t file_size, const std::vector<std::string>& domains) {
  return file_size + 2 + (domains.empty() ? 0 : block_size(domains));
}

std::size_t append_hosts_text(std::string& out, std::string_view file_text,
                              const std::vector<std::string>& domains) {
  const std::size_t start = out.size();
  append_outside_text(out, file_text);
  std::size_t user_length = 0;
  if (!trim_white_space(std::string_view(out).substr(start)).empty()) {
    out += '\n';
    user_length = out.size() - start;
  } else {
    out.resize(start);
  }
  if (domains.empty()) return user_length;
  if (user_length > 0) out += '\n';
  append_block(out, domains);
  out += '\n';
  return user_length;
}

HostsText compose_hosts_text(std::string_view file_text, const std::vector<std::string>& domains) {
  HostsText result;
  result.text.reserve(composed_size_limit(file_text.size(), domains));
  result.user_length = append_hosts_text(result.text, file_text, domains);
  return result;
}

}  // namespace tandrel::modules::hosts
