#pragma once
// Runs an httplib server's routes on connections accepted here, so that
// slow or greedy clients cannot hold the server. httplib on its own limits
// each read and write, which a client dripping one byte at a time never
// trips: it could hold a thread for days, and a handful of them every
// thread. Here every connection carries one request and is then closed,
// and it gets:
//  - a short time for its request head (TLS handshake included), since a
//    device sends its head at once;
//  - a fixed time from accept to the last byte of the answer, also counted
//    while it waits for a worker, so waiting connections expire too;
//  - a cap on its head's bytes, and a body only when its length is declared
//    and within the routes' payload cap (see http_head::BoundedServer);
//  - a share of the server: each client address may have only a few
//    connections open at once, further ones are closed at accept.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "http_head/bounded_server.hpp"

namespace tandrel::portal {

// The routes: an httplib server that is never started itself; each
// connection's one request is served through serve_one().
class Routes : public http_head::BoundedServer {};

struct ConnectionLimits {
  // From accept to the end of the answer, waiting for a worker included.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // From a worker taking the connection to the end of its request head.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(5)};
  // Longest wait for any one read or write.
  std::chrono::milliseconds idle{std::chrono::seconds(5)};
  std::size_t workers = 32;
  // Accepted connections waiting for a worker; more are closed at once.
  std::size_t backlog = 1024;
  // Connections one client address may have open at once, waiting or
  // served; more are closed at accept. 0: no cap (a reverse proxy in front
  // that makes every connection from its own address may need it raised).
  std::size_t per_address = 8;
};

struct TlsFiles {
  std::string cert_chain;   // PEM, the server certificate first
  std::string private_key;  // PEM
};

class ConnectionServer {
 public:
  // Binds HOST:PORT (port 0: a free one). `routes` must outlive the server.
  static Result<std::unique_ptr<ConnectionServer>> bind(Routes& routes, const std::string& host,
                                                        int port,
                                                        const std::optional<TlsFiles>& tls,
                                                        ConnectionLimits limits);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  int port() const;
  // Serves until stop(); returns when every worker has finished.
  void run();
  // Safe from any thread, also before run().
  void stop();

 private:
  struct Impl;
  explicit ConnectionServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::portal
