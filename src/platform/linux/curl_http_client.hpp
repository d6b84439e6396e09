#pragma once
// The HTTP client over libcurl.

#include <memory>

#include "platform/http_client.hpp"

namespace tandrel::platform {

class CurlHttpClient final : public HttpClient {
 public:
  // Initialises libcurl once per process (never cleaned up: detached workers
  // may still be inside a request when the process ends).
  CurlHttpClient();
  Result<HttpResponse> send(const HttpRequest& request) override;
};

}  // namespace tandrel::platform
