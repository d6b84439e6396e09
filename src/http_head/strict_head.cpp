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
  while (state_ == State::incomplete) {
    const std::size_t limit = std::min(received.size(), max_head_);
    const void* found = scanned_ < limit
                            ? std::memchr(received.data() + scanned_, '\n', limit - scanned_)
                            : nullptr;
    if (!found) {
      scanned_ = limit;
      if (received.size() >= max_head_) refuse(431, "the request head is too large");
      break;
    }
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const char*>(found) - received.data());
    std::string_view line = received.substr(line_start_, end - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_start_ = scanned_ = end + 1;
    if (line.empty() && !request_line_.empty()) {
      size_ = line_start_;
      state_ = State::complete;
      break;
    }
    take_line(line);
  }
  return state_;
}

void StrictHeadReader::take_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return refuse(400, "a NUL byte in the head");
  if (line.find('\r') != std::string_view::npos) {
    return refuse(400, "a carriage return that ends no line in the head");
  }
  if (request_line_.empty()) {
    if (line.empty() || std::any_of(line.begin(), line.end(), control_char)) {
      return refuse(400, "a malformed request line");
    }
    request_line_ = line;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    return refuse(400, "a header line folded onto the next (obs-fold)");
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return refuse(400, "a header line without a colon");
  const std::string_view name = line.substr(0, colon);
  if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
    return refuse(400, "a header name with white space or other characters a name may not hold");
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), control_char)) {
    return refuse(400, "a control character in a header value");
  }
  fields_.push_back({std::string(name), std::string(value)});
}

std::string_view StrictHeadReader::method() const {
  const std::string_view line = request_line_;
  return line.substr(0, line.find(' '));
}

const std::string* StrictHeadReader::field(std::string_view name) const {
  for (const HeadField& f : fields_) {
    if (same_name(f.name, name)) return &f.value;
  }
  return nullptr;
}

std::string StrictHeadReader::canonical(std::string_view leave_out) const {
  std::string out = request_line_ + "\r\n";
  for (const HeadField& f : fields_) {
    if (!leave_out.empty() && same_name(f.name, leave_out)) continue;
    out += f.name + ": " + f.value + "\r\n";
  }
  return out + "\r\n";
}

httplib::Request StrictHeadReader::as_request() const {
  httplib::Request req;
  req.method = std::string(method());
  for (const HeadField& f : fields_) req.headers.emplace(f.name, f.value);
  return req;
}

}  // namespace tandrel::http_head
