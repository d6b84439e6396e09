#pragma once
// A loopback HTTP server for tests: listens on 127.0.0.1 on a free port,
// answers from routes the test sets, and records every request.
//
//   HttpTestServer server;
//   server.on("GET", "/icon.png", reply(200, png_bytes, "image/png"));
//   server.on("GET", "/slow", delayed(reply(200, "x"), std::chrono::seconds(5)));
//   server.on("GET", "/moved", redirect(302, server.url("/icon.png")));
//   fetch(server.url("/icon.png"));
//   EXPECT_EQ(server.requests("/icon.png").size(), 1u);
//
// HttpTestServer(make_test_tls(dir)) serves HTTPS instead.
// Requests without a route get 404. A delayed answer is cut short when the
// server stops, so a test never waits for a slow route at its end.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_tls.hpp"

namespace tandrel::test {

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Further response headers, e.g. {"Location", "..."}.
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // Sent in chunks without a Content-Length header.
  bool chunked = false;
};

HttpReply reply(int status, std::string body = {},
                std::string content_type = "application/octet-stream");
HttpReply delayed(HttpReply reply, std::chrono::milliseconds delay);
// A redirect answer (301, 302, 303, 307, 308) to the address.
HttpReply redirect(int status, std::string location);

struct HttpRecordedRequest {
  std::string method;
  // The path without the query.
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive); none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
 public:
  HttpTestServer();
  // Serves HTTPS with the certificate and key (see make_test_tls).
  explicit HttpTestServer(const TestTls& tls);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (https for a TLS server) followed by the path.
  std::string url(std::string_view path = "") const;

  // Answers requests with this method ("GET", "POST", ...) and exact path.
  void on(std::string method, std::string path, HttpReply reply);
  // Answers every request that no route matches (instead of 404).
  void on_other(std::function<HttpReply(const HttpRecordedRequest&)> handler);

  // Every request so far, oldest first; or those for one path.
  std::vector<HttpRecordedRequest> requests() const;
  std::vector<HttpRecordedRequest> requests(std::string_view path) const;
  // Waits until at least `count` requests arrived; false at the limit.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void start();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::test
