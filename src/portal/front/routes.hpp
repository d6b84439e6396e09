#pragma once
// The portal's routes: an httplib server that is never started itself; the
// front hands each request, read whole, to a worker, which serves it
// through these routes into an answer in memory (see exchange.hpp).

#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "http_head/bounded_server.hpp"

namespace tandrel::portal {

class Routes : public http_head::BoundedServer {
 public:
  Routes();

  // Told of each request the front answers itself (a malformed head, one
  // too large, one that waited too long for a worker), which the routes'
  // logger never sees: the client's address, the status and why. Called on
  // any of the front's threads, or the worker pool's.
  std::function<void(const std::string& remote, int status, const std::string& why)> front_refusal;

  // Makes `body` the answer's content without copying it: the answer
  // waiting for a slow client holds a reference to these bytes, so many
  // answers of one large document hold it once.
  static void set_shared_content(httplib::Response& res, std::shared_ptr<const std::string> body,
                                 const std::string& content_type);
};

}  // namespace tandrel::portal
