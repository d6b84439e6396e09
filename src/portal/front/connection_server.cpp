/*
 * Builds and drives the portal's front. bind() makes an optional TLS context and a non-blocking
 * listening socket, then the state every front thread shares through one FrontShared: connection
 * accounting, byte budget, worker pool and the fronts themselves. run() starts the workers, runs
 * front 0 on the calling thread and the rest on their own, and after all of them return finishes
 * the pool and closes what is left. Workers hand each answer back to the front named by its
 * ConnectionRef's owner. stop() only raises a flag and wakes each front.
 */
#include "portal/front/connection_server.hpp"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "http_head/socket_addresses.hpp"
#include "portal/front/byte_budget.hpp"
#include "portal/front/front_accounting.hpp"
#include "portal/front/front_thread.hpp"
#include "portal/front/worker_pool.hpp"

namespace tandrel::portal {

struct ConnectionServer::Impl {
  FrontShared shared;
  std::unique_ptr<FrontAccounting> accounting;
  std::unique_ptr<ByteBudget> budget;
  std::unique_ptr<WorkerPool> pool;
  int port = 0;

  // Connections are closed first, and the pool goes before the fronts are cleared: its answer
  // callback indexes shared.fronts, so a late answer must not find that vector empty. The
  // listening socket and TLS context go last, and an early return from bind() cleans up through
  // here too.
  ~Impl() {
    for (auto& front : shared.fronts) front->close_all();
    pool.reset();
    shared.fronts.clear();
    if (shared.listen_fd >= 0) ::close(shared.listen_fd);
    if (shared.tls) SSL_CTX_free(shared.tls);
  }
};

ConnectionServer::ConnectionServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConnectionServer::~ConnectionServer() = default;

namespace {

// One listening socket for HOST:PORT, not blocking; -1 with `error` set.
int listen_on(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = ::gai_strerror(rc);
    return -1;
  }
  int listen_fd = -1;
  int last_errno = 0;
  // Each address getaddrinfo gives is tried in turn until one binds and listens; if none does, the
  // errno of the last failure is what the caller sees.
  for (const addrinfo* a = found; a && listen_fd < 0; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listen_fd = fd;
    } else {
      last_errno = errno;
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (listen_fd < 0) error = std::strerror(last_errno);
  return listen_fd;
}

}  // namespace

std::size_t front_thread_count(const ConnectionLimits& limits) {
  if (limits.front_threads > 0) return limits.front_threads;
  // hardware_concurrency() may report 0 when it is unknown, so the floor of two covers that too:
  // one core, or none known, gives 2 threads.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

Result<std::unique_ptr<ConnectionServer>> ConnectionServer::bind(Routes& routes,
                                                                 const std::string& host, int port,
                                                                 const std::optional<TlsFiles>& tls,
                                                                 ConnectionLimits limits) {
  auto impl = std::make_unique<Impl>();
  FrontShared& shared = impl->shared;
  shared.routes = &routes;
  shared.limits = limits;
  const std::string where = host + ":" + std::to_string(port);

  if (tls) {
    shared.tls = SSL_CTX_new(TLS_server_method());
    if (!shared.tls) return fail(TandrelError::other("TLS: " + tls_error_text()));
    SSL_CTX_set_min_proto_version(shared.tls, TLS1_2_VERSION);
    // Partial writes from buffers that move between tries (an answer's
    // pieces), and no buffers kept by connections that wait.
    SSL_CTX_set_mode(shared.tls, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                     SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                     SSL_MODE_RELEASE_BUFFERS);
    if (auto used = use_tls_files(shared.tls, *tls); !used) return fail(used.error());
  }

  std::string error;
  shared.listen_fd = listen_on(host, port, error);
  if (shared.listen_fd < 0) {
    return fail(TandrelError::io("cannot listen on " + where + ": " + error));
  }
  std::string local_ip;
  // With port 0 the kernel chose the port; this reads back the one bound, which port() reports and
  // the workers are given along with the local address.
  http_head::local_ip_and_port(shared.listen_fd, local_ip, impl->port);

  impl->accounting = std::make_unique<FrontAccounting>(
      limits.backlog, limits.per_address, kEvictionsInFlightPerThread * front_thread_count(limits));
  shared.accounting = impl->accounting.get();
  impl->budget = std::make_unique<ByteBudget>(limits.held_budget, limits.body_budget);
  shared.budget = impl->budget.get();
  impl->pool = std::make_unique<WorkerPool>(
      routes, local_ip, impl->port, [&shared](const ConnectionRef& ref, Answer answer) {
        shared.fronts[ref.owner]->post_answer(ref.id, std::move(answer));
      });
  shared.pool = impl->pool.get();
  const std::size_t threads = front_thread_count(limits);
  for (std::size_t i = 0; i < threads; ++i) {
    // A null front is reported, with errno, as an epoll failure; everything made so far is undone
    // when impl is destroyed on return.
    auto front = FrontThread::make(i, shared);
    if (!front) return fail(TandrelError::io(std::string("epoll: ") + std::strerror(errno)));
    shared.fronts.push_back(std::move(front));
  }
  return std::unique_ptr<ConnectionServer>(new ConnectionServer(std::move(impl)));
}

int ConnectionServer::port() const {
  return impl_->port;
}

void ConnectionServer::run() {
  impl_->pool->start(impl_->shared.limits.workers);
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < impl_->shared.fronts.size(); ++i) {
    others.emplace_back([front = impl_->shared.fronts[i].get()] { front->run(); });
  }
  impl_->shared.fronts[0]->run();
  for (auto& t : others) t.join();
  // Requests still with a worker (past the grace) are answered into
  // nothing: their connections are closed once the workers are done.
  impl_->pool->finish();
  for (auto& front : impl_->shared.fronts) front->close_all();
}

void ConnectionServer::on_grace_over(std::function<void()> give_up) {
  impl_->shared.grace_over = std::move(give_up);
}

void ConnectionServer::stop() {
  // The flag is set before the wakes, so a front woken by them finds it already set.
  impl_->shared.stop_requested.store(true);
  for (const auto& front : impl_->shared.fronts) front->wake();
}

}  // namespace tandrel::portal
