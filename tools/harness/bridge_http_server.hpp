#pragma once
// The httplib server behind the serve verb, reading each connection
// through a stream of our own so that a request's head has a byte cap
// (httplib on its own holds a request line whole, however long, before
// checking it). Every connection carries one request and is then closed.

#include <httplib.h>

namespace tandrel::harness {

class BridgeHttpServer : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tandrel::harness
