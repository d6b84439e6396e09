#include "http_head/bounded_server.hpp"

#include <poll.h>

#include <chrono>

#include "http_head/body_framing.hpp"
#include "http_head/request_limited_stream.hpp"

namespace tandrel::http_head {
namespace {

void refuse(httplib::Response& res, const BodyRefusal& refusal) {
  res.status = refusal.status;
  res.set_content(refusal.reason + "\n", "text/plain; charset=utf-8");
}

// A client told that its body is refused may still be sending it, and a
// socket closed with unread bytes is reset, which can take the answer with
// it: the client then sees a broken connection instead of the refusal. So
// what it goes on sending is read and dropped for a while before the close.
constexpr std::size_t kLingerBytes = std::size_t{4} << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

void linger(httplib::Stream& socket) {
  const auto end = std::chrono::steady_clock::now() + kLingerTime;
  char sink[16 * 1024];
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    // Waits no longer than the lingering time, whatever the stream's own
    // limits are.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{socket.socket(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = socket.read(sink, sizeof sink);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

// The client of the request this thread serves, for the logger.
struct Client {
  const std::string* ip = nullptr;
  int port = 0;
};
thread_local Client current_client;

}  // namespace

BoundedServer::BoundedServer() {
  httplib::Server::set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        const auto framing = check_body_framing(req, payload_max_length_);
        if (const auto* refusal = std::get_if<BodyRefusal>(&framing)) {
          refuse(res, *refusal);
          return HandlerResponse::Handled;
        }
        // The body is read into one string of its declared length, never
        // grown (and so copied) on the way.
        if (const auto* length = std::get_if<std::size_t>(&framing)) {
          const_cast<httplib::Request&>(req).body.reserve(*length);
        }
        return after_framing_ ? after_framing_(req, res) : HandlerResponse::Unhandled;
      });
  // A client that asks before sending its body is told at once, not invited
  // to send what would be refused.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    const auto framing = check_body_framing(req, payload_max_length_);
    if (const auto* refusal = std::get_if<BodyRefusal>(&framing)) {
      refuse(res, *refusal);
      return refusal->status;
    }
    return 100;
  });
}

BoundedServer& BoundedServer::set_logger(httplib::Logger logger) {
  logger_ = std::move(logger);
  httplib::Server::set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!logger_) return;
    if (!req.remote_addr.empty() || !current_client.ip) return logger_(req, res);
    httplib::Request named = req;
    named.remote_addr = *current_client.ip;
    named.remote_port = current_client.port;
    logger_(named, res);
  });
  return *this;
}

BoundedServer& BoundedServer::set_pre_routing_handler(HandlerWithResponse handler) {
  after_framing_ = std::move(handler);
  return *this;
}

bool BoundedServer::serve_one(httplib::Stream& socket, const std::function<void()>& on_head) {
  bool refused = false;
  const bool served = serve_limited(socket, on_head, refused);
  if (refused) linger(socket);
  return served;
}

bool BoundedServer::serve_read_request(httplib::Stream& stream) {
  bool refused = false;
  serve_limited(stream, {}, refused);
  return refused;
}

bool BoundedServer::serve_limited(httplib::Stream& socket, const std::function<void()>& on_head,
                                  bool& refused) {
  RequestLimitedStream stream(socket, kDefaultHeadLimit, payload_max_length_);
  std::string ip;
  int port = 0;
  socket.get_remote_ip_and_port(ip, port);
  bool closed = false;
  current_client = {&ip, port};
  struct Forget {
    ~Forget() { current_client = {}; }
  } forget;
  return process_request(stream, /*close_connection=*/true, closed, [&](httplib::Request& req) {
    req.remote_addr = ip;
    req.remote_port = port;
    const auto framing = check_body_framing(req, payload_max_length_);
    const auto* length = std::get_if<std::size_t>(&framing);
    refused = !length;
    stream.limit_body(length ? *length : 0);
    if (on_head) on_head();
  });
}

}  // namespace tandrel::http_head
