#pragma once
// A portal serving on a free loopback port in a thread of the test, and a
// raw client for requests no well-behaved library would make.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "portal/portal_server.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal::test_support {

class RunningPortal {
 public:
  // Logs to portal.log beside the data folder.
  explicit RunningPortal(const ServeOptions& options)
      : log_path_(options.data_dir.parent_path() / "portal.log") {
    log_ = std::fopen(log_path_.c_str(), "w");
    auto started = PortalServer::start(options, log_);
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return;
    }
    server_ = std::move(*started);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningPortal() { stop(); }
  RunningPortal(const RunningPortal&) = delete;
  RunningPortal& operator=(const RunningPortal&) = delete;

  // The log, whole once the portal has stopped.
  std::string stop() {
    if (server_) {
      server_->stop();
      thread_.join();
      server_.reset();
    }
    if (log_) std::fclose(log_);
    log_ = nullptr;
    return ::tandrel::test::read_file(log_path_);
  }

  int port() const { return server_ ? server_->port() : 0; }
  std::string url() const { return server_ ? server_->url() : ""; }

  // The status of one request over plain HTTP, -1 when none came.
  int post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port());
    auto res = client.Post(path, body, "application/json");
    return res ? res->status : -1;
  }
  int get(const std::string& path) {
    httplib::Client client("127.0.0.1", port());
    auto res = client.Get(path);
    return res ? res->status : -1;
  }

 private:
  std::filesystem::path log_path_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<PortalServer> server_;
  std::thread thread_;
};

// Serves DIR/data with one organisation, "acme".
inline ServeOptions options_in(const std::filesystem::path& dir) {
  ServeOptions options;
  options.data_dir = dir / "data";
  options.port = 0;
  std::filesystem::create_directories(options.data_dir / "config");
  test::write_file(options.data_dir / "config" / "acme.json", R"({"payload":"{}"})");
  return options;
}

// A TCP connection to 127.0.0.1:PORT from the loopback address `from`.
class RawConnection {
 public:
  RawConnection(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // A server that neither reads nor closes fails the test, not hangs it.
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed the connection.
  bool send_text(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything that arrives until the server closes or `limit` passes.
  std::string receive_all(std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the last receive_all() ended with the server's close.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace tandrel::portal::test_support
