#pragma once
// A stand-in organisation portal for tests: a small HTTP/1.1 server on
// 127.0.0.1 (a free port) that serves configuration documents signed with
// the tests' organisation key and misbehaves on request. Every request is
// recorded; a request carrying credentials (Authorization, Cookie) fails the
// test. Written on plain sockets, so that it can also send garbage, close
// without answering, or stall before or inside an answer.
//
//   FakePortal portal;
//   portal.serve_config(PortalAnswer::signed_config(R"({"version":1,"org_name":"Acme"})"));
//   ... pull from portal.url() ...
//   EXPECT_EQ(portal.requests("/api/config/").size(), 1u);
//
// GET /api/config/<org> is answered from the queued answers (one each, in
// order), then from the answer set by serve_config (default: 404). Further
// routes (check-in, evidence) are added with on(). Slow answers are cut
// short when the portal is destroyed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "org_keys.hpp"

namespace tandrel::test {

// How the signature of a served envelope is made (all but Good are faults).
enum class SignMode {
  Good,
  WrongKey,     // signed with kOtherSeed
  Tampered,     // the document changed (a space added) after signing
  SmallOrderR,  // R the identity point, S = k*a: passes only a lax check
  SPlusL,       // a good signature with L added to S
  Short,        // 63 bytes
  Long,         // 65 bytes
  NoPadding,    // the Base64 text without its "=="
  UrlSafe,      // the Base64 text with "-" and "_"
  Empty,        // ""
};

struct PortalAnswer {
  int status = 200;
  // The reason phrase sent; empty means one that no standard gives, so that
  // a client that repeats the server's phrase is caught.
  std::string reason;
  std::string content_type = "application/json";
  // The body sent as it is.
  std::string body;

  // Stalls before anything is sent.
  std::chrono::milliseconds header_delay{0};
  // Sends the headers at once, then the body spread over this time.
  std::chrono::milliseconds body_drip{0};
  // Declares and streams this many bytes of filler instead of the body.
  std::size_t huge_body = 0;
  // Sends these raw bytes instead of an HTTP answer, then closes.
  std::optional<std::string> garbage;
  // Closes the connection without a byte.
  bool close_without_reply = false;

  // An envelope around the document text. The payload string is written with
  // the usual escapes, or (ascii_escapes) every character as \uXXXX, which
  // leaves the signed bytes the same.
  static std::string envelope(std::string_view document, SignMode mode = SignMode::Good,
                              std::optional<std::string> algorithm = std::nullopt,
                              bool ascii_escapes = false);
  // A 200 answer carrying envelope(document, mode).
  static PortalAnswer signed_config(std::string_view document, SignMode mode = SignMode::Good);
  static PortalAnswer raw(int status, std::string body = {});
};

// The Base64 signature of the bytes with a seed (the device's or the org's).
std::string sign_base64(std::string_view message, const Key32& seed);

struct PortalRequest {
  std::string method;
  // The request target as sent: path and raw query.
  std::string target;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

class FakePortal {
 public:
  FakePortal();
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  int port() const;

  // The answer to every configuration request once the queue is empty.
  void serve_config(PortalAnswer answer);
  // Answers for the next configuration requests, one each, in order.
  void queue_config(std::vector<PortalAnswer> answers);

  // Answers requests with this method whose path starts with the prefix
  // (the longest matching prefix wins; the configuration route is
  // "/api/config/").
  using Handler = std::function<PortalAnswer(const PortalRequest&)>;
  void on(std::string method, std::string path_prefix, Handler handler);

  // Every request so far, oldest first; or those whose path starts with the prefix.
  std::vector<PortalRequest> requests() const;
  std::vector<PortalRequest> requests(std::string_view path_prefix) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tandrel::test
