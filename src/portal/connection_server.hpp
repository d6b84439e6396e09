#pragma once
// Runs an httplib server's routes on connections accepted here, so that
// slow or greedy clients cannot hold the server. One front thread reads
// every connection without blocking (TLS handshake included) until its
// whole head and its whole declared body are in; only then is the request
// handed to a worker, which answers it from memory into memory. The front
// writes the answer out and closes the connection, so no worker ever waits
// on a client, and a client dripping its bytes holds a descriptor and a
// little memory, never a thread. Each connection carries one request and
// gets:
//  - a short time for its head, and for its body one that grows with the
//    body's declared length;
//  - a fixed time from accept to the last byte of its answer;
//  - a cap on its head's bytes, a strict reading of its head (see
//    http_head::StrictHeadReader), and a body only when its length is
//    declared and within the routes' payload cap;
//  - a share of the server: each client address (IPv6: each /64) may have
//    only a few exchanges open at once, further connections are closed at
//    accept;
//  - a share of the memory: large bodies are read together only up to a
//    budget, further ones wait unread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "http_head/bounded_server.hpp"
#include "portal/tls_files.hpp"

namespace tandrel::portal {

// The routes: an httplib server that is never started itself; each
// connection's one request is served through serve_one().
class Routes : public http_head::BoundedServer {
 public:
  // Told of each request the front answers itself (a malformed head, one
  // too large), which the routes' logger never sees: the client's address,
  // the status and why. Called on the front's thread.
  std::function<void(const std::string& remote, int status, const std::string& why)> front_refusal;
};

struct ConnectionLimits {
  // From accept to the last byte of the answer, whatever the connection
  // waits for.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // From accept to the end of the request head, TLS handshake included.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(5)};
  // From the end of the head to the end of its declared body: this, and
  // body_time_per_64k more for each 64 KiB declared, so a large body on a
  // slow line has the time it needs and a dripped small one does not.
  std::chrono::milliseconds body_deadline{std::chrono::seconds(5)};
  std::chrono::milliseconds body_time_per_64k{std::chrono::seconds(1)};
  // Longest time without progress for any one read or write.
  std::chrono::milliseconds idle{std::chrono::seconds(5)};
  std::size_t workers = 32;
  // Connections open at once, whatever they are at (handshake, head, body,
  // waiting for or in a worker, answer, closing): each holds one descriptor
  // and nothing else does, so the front needs this many descriptors beside
  // a few of its own. More are closed at accept.
  std::size_t backlog = 1024;
  // Bytes of declared bodies over 64 KiB being read at once; past it,
  // further such bodies wait unread (their senders stall) until room is
  // made. Smaller bodies are read at once, as heads are.
  std::size_t body_budget = std::size_t{32} << 20;
  // Exchanges one client address (IPv6: one /64) may have open at once,
  // from accept to the answer; more connections are closed at accept. 0:
  // no cap (a reverse proxy in front that makes every connection from its
  // own address may need it raised).
  std::size_t per_address = 8;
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
  // Safe from any thread (a signal handler too: it only sets a flag and
  // writes to an eventfd), also before run(). Connections still being read
  // are closed at once; requests in a worker have a second to be answered.
  void stop();

 private:
  struct Impl;
  explicit ConnectionServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::portal
