#pragma once
// Runs an httplib server's routes on connections accepted here, so that a
// whole exchange has a deadline. httplib on its own limits each read and
// write, which a client dripping one byte at a time never trips: it could
// hold a thread for days, and a handful of them every thread. Here every
// connection carries one request and gets a fixed time from accept to the
// last byte of the answer (TLS handshake included), then it is closed. Its
// request's head may take at most 64 KiB, which a fast client could
// otherwise exceed many times over within the deadline.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

#include <httplib.h>

namespace tandrel::portal {

// The routes: an httplib server that is never started itself; it exposes
// the one call that processes a request on a given stream.
class Routes : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

struct ConnectionLimits {
  // From accept to the end of the answer.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // Longest wait for any one read or write.
  std::chrono::milliseconds idle{std::chrono::seconds(5)};
  std::size_t workers = 32;
  // Accepted connections waiting for a worker; more are closed at once.
  std::size_t backlog = 1024;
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
