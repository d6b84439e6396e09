/*
 * Judges a request's body from its head, in a fixed order. Any encoding header is refused first.
 * Then the Content-Length lines are counted and the value parsed strictly. Finally the length is
 * compared with the cap.
 */
#include "http_head/body_framing.hpp"

#include <string_view>

namespace tandrel::http_head {
namespace {

// The methods httplib reads a body for, declared or not.
bool expects_body(std::string_view method) {
  // Without a Content-Length, these methods get 411, while every other method is given a body
  // length of 0.
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

// Digits only: httplib would read "-1" as the largest length and "1x" as 1.
bool parse_length(std::string_view text, std::size_t& length) {
  // At most 18 digits keeps the value below 10^18, so length*10 cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 18) return false;
  length = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

}  // namespace

std::variant<std::size_t, BodyRefusal> check_body_framing(const httplib::Request& req,
                                                          std::size_t max_body) {
  if (req.has_header("Content-Encoding")) {
    return BodyRefusal{415, "a body with a Content-Encoding is not accepted"};
  }
  if (req.has_header("Transfer-Encoding")) {
    return BodyRefusal{411, "a body needs a Content-Length, not a Transfer-Encoding"};
  }
  // Repeated Content-Length lines are counted, so two of them are refused even when they agree.
  const std::size_t lengths = req.get_header_value_count("Content-Length");
  if (lengths == 0) {
    if (expects_body(req.method)) return BodyRefusal{411, "a body needs a Content-Length"};
    // No length and no body expected: nothing is read.
    return std::size_t{0};
  }
  std::size_t length = 0;
  if (lengths > 1 || !parse_length(req.get_header_value("Content-Length"), length)) {
    return BodyRefusal{400, "the Content-Length is not one number"};
  }
  // A length equal to max_body is still accepted.
  if (length > max_body) {
    return BodyRefusal{413, "a body may take at most " + std::to_string(max_body) + " bytes"};
  }
  return length;
}

}  // namespace tandrel::http_head
