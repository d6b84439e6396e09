#pragma once
// A portal served on a thread of this process, on a free loopback port, its
// request log thrown away: what the portal benches measure against their
// floors. A portal that cannot start ends the bench at once.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "portal/service/portal_server.hpp"

namespace tandrel::bench {

class InProcessPortal {
 public:
  // All clients of a bench come from 127.0.0.1, so the per-address cap is
  // raised above their count.
  explicit InProcessPortal(portal::ServeOptions options) : log_(std::fopen("/dev/null", "w")) {
    options.port = 0;
    options.limits.per_address = 64;
    auto started = portal::PortalServer::start(options, log_);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().message().c_str());
      std::abort();
    }
    portal_ = std::move(*started);
    thread_ = std::thread([this] { portal_->run(); });
  }
  ~InProcessPortal() {
    portal_->stop();
    thread_.join();
    portal_.reset();
    std::fclose(log_);
  }
  InProcessPortal(const InProcessPortal&) = delete;
  InProcessPortal& operator=(const InProcessPortal&) = delete;

  int port() const { return portal_->port(); }

 private:
  std::FILE* log_;
  std::unique_ptr<portal::PortalServer> portal_;
  std::thread thread_;
};

}  // namespace tandrel::bench
