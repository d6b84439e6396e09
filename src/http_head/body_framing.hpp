#pragma once
// Whether a request's body may be read, decided from its head alone, before
// any of the body is. httplib reads a chunked body, or one without a length
// (until the client closes), whole into memory, and inflates a body with a
// Content-Encoding before anything can look at its size. So only a body
// whose length is declared, once, and within the cap is read, as it was
// sent.

#include <cstddef>
#include <string>
#include <variant>

#include <httplib.h>

namespace tandrel::http_head {

struct BodyRefusal {
  int status;          // 400, 411, 413 or 415
  std::string reason;  // one line for the client
};

// The body's length in bytes (0 when there is none), or why it is refused.
std::variant<std::size_t, BodyRefusal> check_body_framing(const httplib::Request& req,
                                                          std::size_t max_body);

}  // namespace tandrel::http_head
