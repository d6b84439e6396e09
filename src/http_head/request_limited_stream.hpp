#pragma once
// Caps what one request may make a server hold, counted on the bytes handed
// to httplib. httplib reads the request line and each header line whole
// into memory before it checks its line limits, and a body in whatever
// framing the client chose, so on its own a client could grow the server by
// everything it sends. Wrapped in this stream, a connection may send at
// most a fixed number of bytes before the blank line that ends the head,
// and at most the body's allowance after it; the next read fails and
// httplib gives up on the request.
//
// httplib reads a head one byte per call: the stream reads the socket in
// blocks and hands those bytes out from memory, so a head costs a system
// call or two, not one per byte.
//
// One stream serves one request: the counts are not reset for a next
// request on the same connection.

#include <array>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace tandrel::http_head {

// Generous for any real request head (browsers send a few KiB), small
// enough that many connections at once stay cheap.
inline constexpr std::size_t kDefaultHeadLimit = std::size_t{64} << 10;
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{1} << 20;

class RequestLimitedStream final : public httplib::Stream {
 public:
  // `inner` must outlive this stream.
  explicit RequestLimitedStream(httplib::Stream& inner, std::size_t head_limit = kDefaultHeadLimit,
                                std::size_t body_limit = kDefaultBodyLimit);

  // True once a read was refused because the head went past its limit.
  bool head_too_long() const { return head_too_long_; }
  // True once a read was refused because the body went past its allowance.
  bool body_too_long() const { return body_too_long_; }
  bool head_ended() const { return matched_ == kHeadEndSize; }
  // Bytes of the head's lines handed out so far, each with its line end:
  // the request line's (0 until it ended) and the longest header line's.
  // What httplib's line limits are checked against, for saying why it
  // refused a head.
  std::size_t request_line_size() const { return request_line_size_; }
  std::size_t longest_field_line() const { return longest_field_line_; }
  // True once the stream beneath had nothing more to give (its end, or a
  // fault).
  bool inner_ended() const { return inner_ended_; }
  // Lowers the body's allowance, e.g. to its declared length, or to nothing
  // for a body that is refused unread. Never raises it.
  void limit_body(std::size_t bytes);

  bool is_readable() const override { return begin_ < end_ || inner_.is_readable(); }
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
  static constexpr int kHeadEndSize = 4;

  // Hands out up to `size` buffered bytes, none past the end of the head.
  std::size_t take_buffered(char* ptr, std::size_t size);

  httplib::Stream& inner_;
  std::size_t head_limit_;
  std::size_t body_limit_;
  std::size_t head_read_ = 0;
  std::size_t body_read_ = 0;
  // How much of "\r\n\r\n" the last bytes handed out have matched; 4 once
  // the head has ended.
  int matched_ = 0;
  std::size_t line_size_ = 0;  // of the line being handed out
  std::size_t request_line_size_ = 0;
  std::size_t longest_field_line_ = 0;
  bool inner_ended_ = false;
  bool head_too_long_ = false;
  bool body_too_long_ = false;
  // Room for a device's whole request in one read.
  std::array<char, 16 * 1024> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tandrel::http_head
