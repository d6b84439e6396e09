#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/linux/curl_http_client.hpp"
#include "support/fake_portal.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 5s;
  return r;
}

TEST(HttpClient, GetReturnsStatusReasonAndBodyOfAnyStatus) {
  HttpTestServer server;
  server.on("GET", "/icon", test::reply(200, std::string("\x89PNG\0body", 9), "image/png"));
  CurlHttpClient client;

  auto ok = client.send(get(server.url("/icon")));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->reason, "OK");
  EXPECT_EQ(ok->body, std::string("\x89PNG\0body", 9));
  EXPECT_TRUE(ok->ok());

  auto missing = client.send(get(server.url("/nothing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_FALSE(missing->ok());
}

TEST(HttpClient, GetFollowsRedirectsWithoutCarryingCookies) {
  HttpTestServer server;
  auto first = test::redirect(302, server.url("/second"));
  first.headers.emplace_back("Set-Cookie", "session=secret");
  server.on("GET", "/first", first);
  server.on("GET", "/second", test::redirect(301, "/final"));
  server.on("GET", "/final", test::reply(200, "done"));
  CurlHttpClient client;

  auto r = client.send(get(server.url("/first")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
  ASSERT_EQ(server.requests("/final").size(), 1u);
  EXPECT_FALSE(server.requests("/second")[0].header("Cookie"));
}

TEST(HttpClient, RedirectsStopAtFiveAndNeverLeaveHttp) {
  HttpTestServer server;
  server.on("GET", "/loop", test::redirect(302, "/loop"));
  server.on("GET", "/to-file", test::redirect(302, "file:///etc/hosts"));
  server.on(
      "GET", "/to-credentials",
      test::redirect(302, "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/final"));
  server.on("GET", "/final", test::reply(200, "done"));
  CurlHttpClient client;

  EXPECT_FALSE(client.send(get(server.url("/loop"))));
  EXPECT_EQ(server.requests("/loop").size(), 6u);  // the request and five redirects
  EXPECT_FALSE(client.send(get(server.url("/to-file"))));
  EXPECT_FALSE(client.send(get(server.url("/to-credentials"))));
  EXPECT_TRUE(server.requests("/final").empty());
}

// A request made on https never follows a redirect to plain http: the
// address (and the organisation id its query may carry) would travel in the
// clear. One made on http may move up to https.
TEST(HttpClient, RedirectsFromHttpsStayOnHttps) {
  test::TempDir dir;
  const test::TestTls tls = test::make_test_tls(dir / "tls");
  HttpTestServer secure(tls);
  HttpTestServer plain;
  secure.on("GET", "/down", test::redirect(302, plain.url("/final?org=acme")));
  secure.on("GET", "/down-later", test::redirect(301, "/down"));
  secure.on("GET", "/across", test::redirect(307, secure.url("/final")));
  plain.on("GET", "/up", test::redirect(302, secure.url("/final")));
  secure.on("GET", "/final", test::reply(200, "secure"));
  plain.on("GET", "/final", test::reply(200, "plain"));
  CurlHttpClient client(tls.ca_file);

  const struct {
    std::string url;
    const char* body;  // null: refused
  } cases[] = {
      {secure.url("/down"), nullptr},
      {secure.url("/down-later"), nullptr},
      {secure.url("/across"), "secure"},
      {plain.url("/up"), "secure"},
  };
  for (const auto& c : cases) {
    auto r = client.send(get(c.url));
    if (!c.body) {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().message(), "refused a redirect from https to http") << c.url;
    } else {
      ASSERT_TRUE(r) << c.url << ": " << r.error().message();
      EXPECT_EQ(r->body, c.body) << c.url;
    }
  }
  EXPECT_TRUE(plain.requests("/final").empty());
}

TEST(HttpClient, PostSendsHeadersAndBodyAndNeverFollowsRedirects) {
  HttpTestServer server;
  server.on("POST", "/api/checkin", test::redirect(307, "/elsewhere"));
  CurlHttpClient client;

  HttpRequest post;
  post.method = HttpMethod::Post;
  post.url = server.url("/api/checkin");
  post.headers = {{"Content-Type", "application/json"}};
  post.body = R"({"a":1})";
  post.timeout = 5s;
  auto r = client.send(post);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 307);
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 1u);
  const auto& seen = all[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.header("Cookie"));
  EXPECT_FALSE(seen.header("Authorization"));
}

TEST(HttpClient, SlowAnswerFailsAtTheTimeLimit) {
  HttpTestServer server;
  server.on("GET", "/slow", test::delayed(test::reply(200, "late"), 10s));
  CurlHttpClient client;
  auto request = get(server.url("/slow"));
  request.timeout = 300ms;
  auto r = client.send(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
}

TEST(HttpClient, BodyOverTheCapFailsWithOrWithoutALength) {
  HttpTestServer server;
  const std::string exact(1000, 'x');
  const std::string over(1001, 'x');
  server.on("GET", "/exact", test::reply(200, exact));
  server.on("GET", "/over", test::reply(200, over));
  auto chunked = test::reply(200, std::string(64 * 1024, 'y'));
  chunked.chunked = true;
  server.on("GET", "/chunked", chunked);
  CurlHttpClient client;

  auto request = get(server.url("/exact"));
  request.max_body = 1000;
  auto fits = client.send(request);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body, exact);

  for (const char* path : {"/over", "/chunked"}) {
    request.url = server.url(path);
    auto r = client.send(request);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "response body exceeds 1000 bytes") << path;
  }
}

// A body handed on as it arrives is not kept, and the cap still counts it.
TEST(HttpClient, ABodySinkTakesSuccessfulBodiesPieceByPiece) {
  HttpTestServer server;
  const std::string big(300000, 'b');
  auto chunked = test::reply(200, big);
  chunked.chunked = true;
  server.on("GET", "/big", chunked);
  server.on("GET", "/moved", test::redirect(302, "/big"));
  server.on("GET", "/missing", test::reply(404, std::string(5000, 'm')));
  CurlHttpClient client;

  std::string sunk;
  auto request = get(server.url("/moved"));
  request.body_use = BodyUse::ReadOnSuccess;
  request.body_sink = [&](std::string_view piece) {
    sunk.append(piece);
    return true;
  };
  auto whole = client.send(request);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "");
  EXPECT_EQ(whole->body_error, "");
  EXPECT_EQ(sunk, big);

  sunk.clear();
  request.max_body = 100000;
  auto capped = client.send(request);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->body_error, "response body exceeds 100000 bytes");
  EXPECT_LE(sunk.size(), 100000u);

  std::size_t calls = 0;
  request.max_body = 1 << 20;
  request.body_sink = [&](std::string_view) { return ++calls > 1 ? false : true; };
  auto refused = client.send(request);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body_error, "the body could not be stored");
  EXPECT_EQ(calls, 2u);

  // Another answer never reaches the sink.
  request.url = server.url("/missing");
  request.body_use = BodyUse::Read;
  calls = 0;
  auto missing = client.send(request);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, std::string(5000, 'm'));
  EXPECT_EQ(calls, 0u);
}

TEST(HttpClient, RefusesRequestsItNeverSends) {
  HttpTestServer server;
  const std::string port = std::to_string(server.port());
  CurlHttpClient client;
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1:" + port + "/x", {}},
      {"file:///etc/hosts", {}},
      {"http://user:secret@127.0.0.1:" + port + "/x", {}},
      {"http://user@127.0.0.1:" + port + "/x", {}},
      {"not an address", {}},
      {server.url("/x"), {{"X-Test", "a\r\nInjected: yes"}}},
      {server.url("/x"), {{"Bad:Name", "v"}}},
  };
  for (const auto& c : cases) {
    auto request = get(c.url);
    request.headers = c.headers;
    auto r = client.send(request);
    EXPECT_FALSE(r) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, AnswersWithoutWaitingForABodyThatIsNotWanted) {
  test::FakePortal portal;
  test::PortalAnswer slow = test::PortalAnswer::raw(204, std::string(50, 'x'));
  slow.body_drip = 30s;
  portal.on("POST", "/api/checkin", [&](const test::PortalRequest&) { return slow; });
  test::PortalAnswer slow_error = test::PortalAnswer::raw(500, std::string(50, 'x'));
  slow_error.body_drip = 30s;
  portal.on("GET", "/error", [&](const test::PortalRequest&) { return slow_error; });
  CurlHttpClient client;

  HttpRequest post;
  post.method = HttpMethod::Post;
  post.url = portal.url() + "/api/checkin";
  post.body = "{}";
  post.timeout = 10s;
  post.body_use = BodyUse::Skip;
  const auto start = std::chrono::steady_clock::now();
  auto skipped = client.send(post);
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->status, 204);
  EXPECT_EQ(skipped->body, "");

  HttpRequest get_error = get(portal.url() + "/error");
  get_error.timeout = 10s;
  get_error.body_use = BodyUse::ReadOnSuccess;
  auto failed = client.send(get_error);
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body_error, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Reading in full, the same slow answer runs into the time limit.
  get_error.body_use = BodyUse::Read;
  get_error.timeout = 300ms;
  EXPECT_FALSE(client.send(get_error));
}

}  // namespace
}  // namespace tandrel::platform
