#pragma once
// Blocking HTTP requests for the modules and managed mode. One request, one
// answer: http and https only (redirects too), TLS verification always on,
// no cookies, no credentials, a time limit for the whole request and a cap
// on the body that is read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tandrel::platform {

enum class HttpMethod { Get, Post };

// How much of an answer's body a request waits for.
enum class BodyUse {
  // The whole body; a failure while reading it fails the request.
  Read,
  // The body of a 2xx answer only: any other answer comes back as soon as
  // its headers arrived. A failure while reading a 2xx body (time-out,
  // connection lost, over the cap) comes back as that answer with
  // `body_error` set, so the caller can tell it from a failed request.
  ReadOnSuccess,
  // No body: the answer comes back as soon as its headers arrived.
  Skip,
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  // An absolute http:// or https:// address without user name or password.
  std::string url;
  // Extra request headers, sent in this order (e.g. Content-Type).
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body (POST only).
  std::string body;
  // Limit for the whole request: connecting, redirects and reading the body.
  std::chrono::milliseconds timeout{15000};
  // A larger body fails the request instead of being cut short.
  std::size_t max_body = std::size_t{1} << 20;
  BodyUse body_use = BodyUse::Read;
  // Refuses plain http, for the first address and every redirect.
  bool https_only = false;
  // Told of every piece of a successful (2xx) answer's body as it arrives,
  // with the length the server announced (none when it sent none). Runs
  // on the calling thread.
  std::function<void(std::optional<std::uint64_t> content_length, std::size_t chunk_length)>
      on_chunk;
  // When set, a successful (2xx) answer's body is handed here piece by piece
  // as it arrives instead of being kept in `body`, so a large download never
  // sits in memory; `max_body` still counts every byte. Returning false
  // stops the transfer (the body then failed: "the body could not be
  // stored"). Runs on the calling thread, before `on_chunk` for that piece.
  std::function<bool(std::string_view piece)> body_sink;
};

struct HttpResponse {
  // The final status code (after redirects for GET).
  int status = 0;
  // The reason phrase of the final status line ("Not Found"); empty when the
  // server sent none (HTTP/2 has none).
  std::string reason;
  // The body bytes as received (no decoding).
  std::string body;
  // Set (BodyUse::ReadOnSuccess only) when the status and headers arrived
  // but the body could not be read in full; `body` is then empty.
  std::string body_error;

  bool ok() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the answer. Any status is an answer; a
  // failure (`Other` kind, a short text) means no answer was read: bad or
  // refused address, no connection, TLS failure, time-out, body over the cap.
  // A GET follows up to five redirects to http or https addresses, and only
  // to https ones once it started on https (no downgrade); a POST never
  // follows one (the 3xx status comes back as the answer).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace tandrel::platform
