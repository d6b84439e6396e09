#include "http_test_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/text.hpp"

namespace tandrel::test {

namespace {

// HTTP header names are compared without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(a, b);
}

}  // namespace

HttpReply reply(int status, std::string body, std::string content_type) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

HttpReply delayed(HttpReply r, std::chrono::milliseconds delay) {
  r.delay = delay;
  return r;
}

HttpReply redirect(int status, std::string location) {
  HttpReply r = reply(status, "", "text/plain");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::optional<std::string> HttpRecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpTestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool https = false;
  std::thread thread;
  int port = -1;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, HttpReply> routes;
  std::function<HttpReply(const HttpRecordedRequest&)> other;
  std::vector<HttpRecordedRequest> seen;

  // The route answer or the fallback is copied under the lock and the fallback runs after it is
  // released, so a fallback may call requests() or on() without deadlocking on the non-recursive
  // mutex.
  void handle(const httplib::Request& req, httplib::Response& res) {
    HttpRecordedRequest recorded{req.method, req.path, req.body, {}};
    for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);

    HttpReply answer = reply(404, "not found", "text/plain");
    std::function<HttpReply(const HttpRecordedRequest&)> fallback;
    {
      std::lock_guard lock(mutex);
      seen.push_back(recorded);
      changed.notify_all();
      if (auto it = routes.find({req.method, req.path}); it != routes.end()) {
        answer = it->second;
      } else {
        fallback = other;
      }
    }
    if (fallback) answer = fallback(recorded);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // New requests also wake this wait, but the predicate keeps it waiting until the delay
      // passes or the destructor sets stopping.
      changed.wait_for(lock, answer.delay, [&] { return stopping; });
    }
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key.c_str(), value);
    if (answer.chunked) {
      // The body goes out in pieces of at most 4096 bytes; a 10000-byte body is sent as 4096, 4096
      // and 1808 bytes, then done() ends the stream.
      res.set_chunked_content_provider(
          answer.content_type, [body = answer.body](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
              sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    } else {
      res.set_content(answer.body, answer.content_type.c_str());
    }
  }
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  start();
}

HttpTestServer::HttpTestServer(const TestTls& tls) : impl_(std::make_unique<Impl>()) {
  impl_->server =
      std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
  impl_->https = true;
  start();
}

void HttpTestServer::start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  // The ".*" patterns send every path of these methods to the one handler.
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  // Asking for any port lets the system pick a free one; a value of zero or below means binding
  // failed, and the server is then never started.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    ADD_FAILURE() << "test server could not bind 127.0.0.1";
    return;
  }
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs: wait for it, so that a
  // server that is destroyed at once still ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl_->server->is_running()) ADD_FAILURE() << "test server did not start";
}

// stopping is set under the lock before notifying, so a handler waiting out a delay sees it and
// answers at once; stop() then ends the accept loop and the join waits for the thread.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpTestServer::port() const {
  return impl_->port;
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(impl_->https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpTestServer::on(std::string method, std::string path, HttpReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(reply);
}

void HttpTestServer::on_other(std::function<HttpReply(const HttpRecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->other = std::move(handler);
}

std::vector<HttpRecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Matches the path exactly, not as a prefix.
std::vector<HttpRecordedRequest> HttpTestServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HttpRecordedRequest> out;
  for (const auto& r : impl_->seen) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts every recorded request, whatever its path; returns false if fewer than count arrive
// within the limit.
bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->seen.size() >= count; });
}

}  // namespace tandrel::test
