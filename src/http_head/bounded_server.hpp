#pragma once
// An httplib server whose requests are served one per connection through a
// RequestLimitedStream, with the body's framing checked before anything of
// the body is read: a request is refused at once (400, 411, 413 or 415)
// unless its body has one declared length within the payload cap
// (set_payload_max_length). The stream backs this up on the bytes
// themselves: past the head, no more than the declared length is handed to
// httplib, and nothing at all of a refused body, whatever routes are set.

#include <cstddef>
#include <functional>

#include <httplib.h>

namespace tandrel::http_head {

class BoundedServer : public httplib::Server {
 public:
  BoundedServer();

  // Runs for requests whose body framing passed; refused ones never reach
  // it.
  BoundedServer& set_pre_routing_handler(HandlerWithResponse handler);

  // As httplib's, but a request httplib refuses before it has set the
  // client's address (a request line or a header line over its limits) is
  // logged with the address too.
  BoundedServer& set_logger(httplib::Logger logger);

  // As httplib's, but a request httplib refuses before it has read the
  // head whole is answered with a line saying why (a request line over
  // 8 KiB, say) and never reaches `handler`: the logger then sees the
  // reason as the answer's text, as for every other refusal.
  BoundedServer& set_error_handler(HandlerWithResponse handler);
  BoundedServer& set_error_handler(Handler handler);

  // Serves one request read from `socket`, which is then to be closed.
  // `on_head` runs once the head has been read, before any of the body.
  // After a refused body, what the client goes on sending is read and
  // dropped for a while, so that the close does not reset the answer away.
  bool serve_one(httplib::Stream& socket, const std::function<void()>& on_head = {});

  // As serve_one, for a request already read whole into `stream`; the
  // caller closes the connection, gently after a refusal. True when the
  // body was refused from the head (and so left unread).
  bool serve_read_request(httplib::Stream& stream);

  std::size_t max_body() const { return payload_max_length_; }

 private:
  bool serve_limited(httplib::Stream& socket, const std::function<void()>& on_head, bool& refused);

  HandlerWithResponse after_framing_;
  HandlerWithResponse on_error_;
  httplib::Logger logger_;
};

}  // namespace tandrel::http_head
