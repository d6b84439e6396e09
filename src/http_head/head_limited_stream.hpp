#pragma once
// Caps what one request's head may make a server hold. httplib reads the
// request line and each header line whole into memory before it checks
// its line limits, so a client that never ends a line could grow the
// server by everything it sends. Wrapped in this stream, a connection may
// send at most a fixed number of bytes before the blank line that ends
// the head; the next read fails and httplib drops the connection. After
// the head, reads pass through (the body has httplib's payload cap).
//
// One stream serves one request: the count is not reset for a next
// request on the same connection.

#include <cstddef>
#include <string>

#include <httplib.h>

namespace tandrel::http_head {

// Generous for any real request head (browsers send a few KiB), small
// enough that many connections at once stay cheap.
inline constexpr std::size_t kDefaultHeadLimit = std::size_t{64} << 10;

class HeadLimitedStream final : public httplib::Stream {
 public:
  // `inner` must outlive this stream.
  explicit HeadLimitedStream(httplib::Stream& inner, std::size_t head_limit = kDefaultHeadLimit);

  // True once a read was refused because the head went past the limit.
  bool head_too_long() const { return too_long_; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  std::size_t limit_;
  std::size_t head_read_ = 0;
  // How much of "\r\n\r\n" the last bytes read have matched; 4 once the
  // head has ended.
  int matched_ = 0;
  bool too_long_ = false;
};

}  // namespace tandrel::http_head
