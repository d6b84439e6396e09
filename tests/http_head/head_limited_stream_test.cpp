// Where the head of a request ends for the cap: reads fail past the cap
// only while the blank line ending the head has not come.
#include "http_head/head_limited_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::http_head {
namespace {

// Hands out a fixed text, a few bytes per read.
class TextStream final : public httplib::Stream {
 public:
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min({size, std::size_t{3}, text_.size() - at_});
    text_.copy(ptr, n, at_);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string&, int&) const override {}
  void get_local_ip_and_port(std::string&, int&) const override {}
  socket_t socket() const override { return -1; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// What a reader gets before the first failed read or the end.
std::string read_all(HeadLimitedStream& stream) {
  std::string got;
  char buffer[16];
  for (;;) {
    const ssize_t n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(HeadLimitedStream, OnlyTheHeadCountsTowardsTheCap) {
  constexpr std::size_t kLimit = 32;
  const std::string body(200, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::size_t readable;  // bytes read before a read fails
    bool too_long;
  };
  const std::vector<Case> cases = {
      {"head then a long body", "GET / HTTP/1.1\r\nA: b\r\n\r\n" + body, 24 + body.size(), false},
      {"head ending exactly at the cap", "GET / HTTP/1.1\r\nA: bbbbbbbbb\r\n\r\n" + body,
       32 + body.size(), false},
      {"endless request line", "GET /" + body, kLimit, true},
      {"endless header", "GET / HTTP/1.1\r\nA: " + body, kLimit, true},
      {"stray carriage returns", "GET / HTTP/1.1\r\r\n\r\r\n" + body, kLimit, true},
      {"carriage returns then the ending", "GET / \r\r\n\r\n" + body, 11 + body.size(), false},
      // httplib ends a head only at an empty CRLF line, so bare line feeds
      // never lift the cap.
      {"bare line feeds", "GET / HTTP/1.1\n\n" + body, kLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextStream inner(c.text);
    HeadLimitedStream stream(inner, kLimit);
    EXPECT_EQ(read_all(stream), c.text.substr(0, c.readable));
    EXPECT_EQ(stream.head_too_long(), c.too_long);
  }
}

}  // namespace
}  // namespace tandrel::http_head
