#include "http_head/bounded_server.hpp"

#include "http_head/body_framing.hpp"
#include "http_head/request_limited_stream.hpp"

namespace tandrel::http_head {
namespace {

void refuse(httplib::Response& res, const BodyRefusal& refusal) {
  res.status = refusal.status;
  res.set_content(refusal.reason + "\n", "text/plain; charset=utf-8");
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

BoundedServer& BoundedServer::set_pre_routing_handler(HandlerWithResponse handler) {
  after_framing_ = std::move(handler);
  return *this;
}

bool BoundedServer::serve_one(httplib::Stream& socket, const std::function<void()>& on_head) {
  RequestLimitedStream stream(socket, kDefaultHeadLimit, payload_max_length_);
  std::string ip;
  int port = 0;
  socket.get_remote_ip_and_port(ip, port);
  bool closed = false;
  return process_request(stream, /*close_connection=*/true, closed, [&](httplib::Request& req) {
    req.remote_addr = ip;
    req.remote_port = port;
    const auto framing = check_body_framing(req, payload_max_length_);
    const auto* length = std::get_if<std::size_t>(&framing);
    stream.limit_body(length ? *length : 0);
    if (on_head) on_head();
  });
}

}  // namespace tandrel::http_head
