#pragma once
// What the benches that run the portal program under hostile clients share:
// their time per scenario, enough descriptors, and connections from any
// 127.0.0.0/8 address (each a source address of its own without root).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tandrel::bench {

// Each scenario's time: TANDREL_BENCH_SECONDS (at least 5), default 20.
inline std::chrono::seconds scenario_time() {
  const char* text = std::getenv("TANDREL_BENCH_SECONDS");
  return std::chrono::seconds(text ? std::max(5, std::atoi(text)) : 20);
}

// Raises this process's descriptor limit to its hard limit (a portal it
// starts inherits it); false when that leaves fewer than `needed`.
inline bool raise_descriptor_limit(std::size_t needed) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur >= needed;
}

inline const std::string kCheckin =
    R"({"enrolment_id":"td_device","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

// The device's check-in as it goes on the wire, head and body.
inline const std::string kCheckinRequest =
    "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kCheckin.size()) +
    "\r\n\r\n" + kCheckin;

inline std::string declared_body_head(std::size_t length) {
  return "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A non-blocking TCP connection to 127.0.0.1:PORT from `from`; -1 if none.
// `small_receive_buffer`: a window of a few KiB, so that an answer left
// unread stays with the portal rather than in this side's buffer.
inline int connect_from(const char* from, int port, bool small_receive_buffer = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (small_receive_buffer) {
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes `fd` blocking, each send and receive giving up after `limit`.
inline void make_blocking(int fd, std::chrono::seconds limit) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval time{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
}

// Sends all of `text` on a blocking socket; false once the portal closed.
inline bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the other side sends until it closes (or the time-out).
inline std::string receive_to_end(int fd) {
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// The first flight of a TLS client: what the attackers drip.
inline std::string client_hello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

}  // namespace tandrel::bench
