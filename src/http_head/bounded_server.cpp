#include "http_head/bounded_server.hpp"

#include <poll.h>

#include <chrono>
#include <string>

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

// The client of the request this thread serves, for the logger, and the
// stream its head came through, for saying why httplib refused it.
struct Client {
  const std::string* ip = nullptr;
  int port = 0;
  const RequestLimitedStream* stream = nullptr;
  bool head_read = false;  // httplib took the head and handed it on
};
thread_local Client current_client;

// httplib's own limits on a line of the head, its line end included.
constexpr std::size_t kRequestLineLimit = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;
constexpr std::size_t kFieldLineLimit = CPPHTTPLIB_HEADER_MAX_LENGTH;

// Why httplib refused a head with `status`, from what it was handed of it.
std::string refusal_reason(int status, const RequestLimitedStream& head) {
  if (status == 414 || head.request_line_size() > kRequestLineLimit) {
    return "a request line of " + std::to_string(head.request_line_size()) +
           " bytes, over the limit of " + std::to_string(kRequestLineLimit);
  }
  if (head.longest_field_line() > kFieldLineLimit) {
    return "a header line of " + std::to_string(head.longest_field_line()) +
           " bytes, over the limit of " + std::to_string(kFieldLineLimit);
  }
  if (head.head_too_long()) return "a head over its limit";
  if (!head.head_ended() && head.inner_ended()) return "the head ended before its blank line";
  if (status == 400) {
    return "a request line that is not a known method, a target and HTTP/1.0 or HTTP/1.1";
  }
  return "refused before its head was read";
}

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
  httplib::Server::set_error_handler(
      HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty() && current_client.stream && !current_client.head_read) {
          res.set_content(refusal_reason(res.status, *current_client.stream) + "\n",
                          "text/plain; charset=utf-8");
          return HandlerResponse::Handled;
        }
        return on_error_ ? on_error_(req, res) : HandlerResponse::Unhandled;
      }));
}

BoundedServer& BoundedServer::set_error_handler(HandlerWithResponse handler) {
  on_error_ = std::move(handler);
  return *this;
}

BoundedServer& BoundedServer::set_error_handler(Handler handler) {
  on_error_ = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    handler(req, res);
    return HandlerResponse::Handled;
  };
  return *this;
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
  current_client = {&ip, port, &stream};
  struct Forget {
    ~Forget() { current_client = {}; }
  } forget;
  return process_request(stream, /*close_connection=*/true, closed, [&](httplib::Request& req) {
    current_client.head_read = true;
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
