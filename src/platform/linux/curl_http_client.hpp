#pragma once
// The HTTP client over libcurl.

#include <filesystem>
#include <memory>

#include "platform/http_client.hpp"

namespace tandrel::platform {

class CurlHttpClient final : public HttpClient {
 public:
  // Initialises libcurl once per process (never cleaned up: detached workers
  // may still be inside a request when the process ends).
  CurlHttpClient();
  // Also trusts the certificates in this file
  // (test runs against a loopback server with a CA of their own).
  explicit CurlHttpClient(std::filesystem::path ca_file);
  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::filesystem::path ca_file_;
};

}  // namespace tandrel::platform
