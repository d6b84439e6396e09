#pragma once
// Runs an httplib server's routes on connections accepted here, so that
// slow or greedy clients cannot hold the server. Front threads (one per
// core) each own the connections they accept, from accept to close: they
// read each without blocking (TLS handshake included) until its whole head
// and its whole declared body are in; only then is the request handed to a
// worker, which answers it from memory into memory (see front_thread.hpp,
// worker_pool.hpp). The owning thread writes the answer out and closes the
// connection, so no worker ever waits on a client, and a client dripping
// its bytes holds a descriptor and a little memory, never a thread. Each
// connection carries one request and gets:
//  - a short time for its head, and for its body one that grows with the
//    body's declared length;
//  - a fixed time from accept to the last byte of its answer;
//  - a cap on its head's bytes, a strict reading of its head (see
//    http_head::StrictHeadReader), and a body only when its length is
//    declared and within the routes' payload cap;
//  - a share of the server: each client address (IPv6: each /64) may have
//    only a few exchanges open at once, from accept until its answer is
//    written; further connections are closed at accept. With every place
//    taken, the client (IPv6: the /48) holding the most gives one up;
//  - a share of the memory: heads and small bodies are held only up to a
//    budget, room in it made by the clients holding the most; large bodies
//    are read together only up to another, of which each client has a
//    part; further ones wait unread (see ByteBudget).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "portal/front/connection_limits.hpp"
#include "portal/front/routes.hpp"
#include "portal/front/tls_files.hpp"

namespace tandrel::portal {

// The front threads a server with these limits runs.
std::size_t front_thread_count(const ConnectionLimits& limits);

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
  // writes to the front threads' eventfds), also before run(). Connections
  // still being read are closed at once; requests in a worker have a
  // second to be answered.
  void stop();
  // Called once, on a front thread, when a stop's grace for requests with
  // a worker (kStopGrace) is over and some are still being answered: what
  // makes the routes give up waiting. Set before run().
  void on_grace_over(std::function<void()> give_up);

 private:
  struct Impl;
  explicit ConnectionServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::portal
