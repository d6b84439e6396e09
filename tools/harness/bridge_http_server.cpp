#include "bridge_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "http_head/socket_addresses.hpp"

namespace tandrel::harness {
namespace {

// A blocking socket whose every read and write waits at most its timeout.
// (The server reads it through a stream that reads ahead, so httplib's
// byte-at-a-time line reading costs no call per byte.)
class TimedSocketStream final : public httplib::Stream {
 public:
  TimedSocketStream(int fd, std::chrono::milliseconds read_timeout,
                    std::chrono::milliseconds write_timeout)
      : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override { return wait(POLLIN, read_timeout_); }

  // Also false once the peer has closed, so an event stream ends with its
  // reader.
  bool is_writable() const override {
    if (!wait(POLLOUT, write_timeout_)) return false;
    if (!wait(POLLIN, std::chrono::milliseconds(0))) return true;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!wait(POLLIN, read_timeout_)) return -1;
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT, write_timeout_)) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    http_head::peer_ip_and_port(fd_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    http_head::local_ip_and_port(fd_, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool wait(short events, std::chrono::milliseconds timeout) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  int fd_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
};

std::chrono::milliseconds timeout_of(time_t seconds, time_t microseconds) {
  return std::chrono::seconds(seconds) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::microseconds(microseconds));
}

}  // namespace

bool BridgeHttpServer::process_and_close_socket(socket_t sock) {
  bool served = false;
  {
    TimedSocketStream socket_stream(sock, timeout_of(read_timeout_sec_, read_timeout_usec_),
                                    timeout_of(write_timeout_sec_, write_timeout_usec_));
    try {
      served = serve_one(socket_stream);
    } catch (...) {
      // A fault while serving ends this connection, never the bridge.
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace tandrel::harness
