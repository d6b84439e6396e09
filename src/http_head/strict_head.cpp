/*
 * Checks a request head line by line as its bytes arrive and, once it is complete, reads its
 * request line and fields back from the caller's bytes. read finds each newline past where the
 * last call stopped, strips one trailing CR and hands the line to take_line, which refuses NULs,
 * stray CRs, folded lines, names outside the token set and control characters in values. The first
 * empty line after the request line completes the head; an empty line before it is refused.
 * each_field splits the lines between fields_at_ and size_ again, and every accessor builds on it.
 */
#include "http_head/strict_head.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tandrel::http_head {
namespace {

// A token's characters, as a field name must be made of.
bool token_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also matches its string's terminating NUL, so '\0' has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr && ch != '\0';
}

// Control characters other than tab, which no line of a head may hold.
bool control_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

StrictHeadReader::StrictHeadReader(std::size_t max_head) : max_head_(max_head) {}

void StrictHeadReader::refuse(int status, std::string reason) {
  state_ = State::refused;
  refusal_status_ = status;
  refusal_reason_ = std::move(reason);
}

StrictHeadReader::State StrictHeadReader::read(std::string_view received) {
  received_ = received;
  while (state_ == State::incomplete) {
    // Searching only up to max_head_ bounds the work: when no newline lies within max_head_ bytes
    // and that many have arrived, the head is refused with 431.
    const std::size_t limit = std::min(received.size(), max_head_);
    const void* found = scanned_ < limit
                            ? std::memchr(received.data() + scanned_, '\n', limit - scanned_)
                            : nullptr;
    if (!found) {
      // Remembering where the search stopped means each byte is looked at once across repeated
      // calls.
      scanned_ = limit;
      if (received.size() >= max_head_) refuse(431, "the request head is too large");
      break;
    }
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const char*>(found) - received.data());
    std::string_view line = received.substr(line_start_, end - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_start_ = scanned_ = end + 1;
    // size_ includes the blank line's own ending: for "GET / HTTP/1.1\r\n\r\n" it is 18, the
    // offset where the body starts.
    if (line.empty() && request_line_size_ > 0) {
      size_ = line_start_;
      state_ = State::complete;
      break;
    }
    take_line(line);
    // Set once, just past the request line, where each_field begins; it is 0 only while no request
    // line has been taken.
    if (request_line_size_ > 0 && fields_at_ == 0) fields_at_ = line_start_;
  }
  return state_;
}

void StrictHeadReader::take_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return refuse(400, "a NUL byte in the head");
  if (line.find('\r') != std::string_view::npos) {
    return refuse(400, "a carriage return that ends no line in the head");
  }
  if (request_line_size_ == 0) {
    if (line.empty() || std::any_of(line.begin(), line.end(), control_char)) {
      return refuse(400, "a malformed request line");
    }
    // The head's first line (lines before it are refused above).
    request_line_size_ = line.size();
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    return refuse(400, "a header line folded onto the next (obs-fold)");
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return refuse(400, "a header line without a colon");
  const std::string_view name = line.substr(0, colon);
  // A space before the colon makes the name fail, so "Host : x" is refused rather than trimmed.
  if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
    return refuse(400, "a header name with white space or other characters a name may not hold");
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), control_char)) {
    return refuse(400, "a control character in a header value");
  }
}

// The lines were checked as they came: here each is only split again.
template <typename Take>
void StrictHeadReader::each_field(Take take) const {
  if (state_ != State::complete) return;
  std::string_view rest = received_.substr(fields_at_, size_ - fields_at_);
  for (;;) {
    // Every line here was checked as it came, so each has a colon and ends in a newline, and the
    // blank line ends the loop before rest runs out.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    const std::size_t colon = line.find(':');
    if (!take(HeadField{line.substr(0, colon), trimmed(line.substr(colon + 1))})) return;
  }
}

std::string_view StrictHeadReader::request_line() const {
  return state_ == State::complete ? received_.substr(0, request_line_size_) : std::string_view{};
}

std::string_view StrictHeadReader::method() const {
  const std::string_view line = request_line();
  return line.substr(0, line.find(' '));
}

std::vector<HeadField> StrictHeadReader::fields() const {
  std::vector<HeadField> all;
  each_field([&](const HeadField& f) {
    all.push_back(f);
    return true;
  });
  return all;
}

std::optional<std::string_view> StrictHeadReader::field(std::string_view name) const {
  std::optional<std::string_view> found;
  each_field([&](const HeadField& f) {
    if (same_name(f.name, name)) found = f.value;
    // Returning false once a value is found stops at the first field of that name.
    return !found;
  });
  return found;
}

std::string StrictHeadReader::canonical(std::string_view leave_out) const {
  const auto kept = [&](const HeadField& f) {
    return leave_out.empty() || !same_name(f.name, leave_out);
  };
  // Made its final size at once: it is the copy a worker is handed.
  std::size_t size = request_line().size() + 4;
  each_field([&](const HeadField& f) {
    if (kept(f)) size += f.name.size() + f.value.size() + 4;
    return true;
  });
  std::string out;
  out.reserve(size);
  out.append(request_line()).append("\r\n");
  each_field([&](const HeadField& f) {
    if (kept(f)) out.append(f.name).append(": ").append(f.value).append("\r\n");
    return true;
  });
  return out.append("\r\n");
}

httplib::Request StrictHeadReader::as_request() const {
  httplib::Request req;
  req.method = std::string(method());
  each_field([&](const HeadField& f) {
    req.headers.emplace(std::string(f.name), std::string(f.value));
    return true;
  });
  return req;
}

}  // namespace tandrel::http_head
