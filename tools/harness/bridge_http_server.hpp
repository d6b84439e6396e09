#pragma once
// The httplib server behind the serve verb, reading each connection
// through a stream of our own so that a request's head and body have byte
// caps (httplib on its own holds a request line whole, however long, before
// checking it, and a chunked or length-less body whole). Every connection
// carries one request and is then closed.

#include <httplib.h>

#include "http_head/bounded_server.hpp"

namespace tandrel::harness {

class BridgeHttpServer : public http_head::BoundedServer {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tandrel::harness
