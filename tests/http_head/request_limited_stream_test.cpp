// Where the head of a request ends for the caps: reads fail past the head's
// cap while the blank line ending the head has not come, and past the
// body's allowance after it.
#include "http_head/request_limited_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel::http_head {
namespace {

// Hands out a fixed text, at most `per_read` bytes per read.
class TextStream final : public httplib::Stream {
 public:
  explicit TextStream(std::string text, std::size_t per_read = 3)
      : text_(std::move(text)), per_read_(per_read) {}
  int reads() const { return reads_; }
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    ++reads_;
    const std::size_t n = std::min({size, per_read_, text_.size() - at_});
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
  std::size_t per_read_;
  std::size_t at_ = 0;
  int reads_ = 0;
};

// What a reader gets before the first failed read or the end.
std::string read_all(RequestLimitedStream& stream, std::size_t per_call = 16) {
  std::string got;
  char buffer[16 * 1024];
  per_call = std::min(per_call, sizeof buffer);
  for (;;) {
    const ssize_t n = stream.read(buffer, per_call);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(RequestLimitedStream, OnlyTheHeadCountsTowardsTheHeadCap) {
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
    RequestLimitedStream stream(inner, kLimit);
    EXPECT_EQ(read_all(stream), c.text.substr(0, c.readable));
    EXPECT_EQ(stream.head_too_long(), c.too_long);
  }
}

// Past the head, the body's bytes are counted against their allowance,
// whether they come in the same block as the head or in reads of their own.
TEST(RequestLimitedStream, TheBodyStopsAtItsAllowance) {
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::string body(40 * 1024, 'b');
  struct Case {
    const char* name;
    std::size_t body_limit;
    std::optional<std::size_t> lowered_to;  // limit_body() once the head has ended
    std::size_t per_call;                   // bytes asked for per read
    std::size_t body_readable;
  };
  const std::vector<Case> cases = {
      {"within the cap", 64 * 1024, std::nullopt, 16, body.size()},
      {"at the cap, small reads", 1000, std::nullopt, 16, 1000},
      {"at the cap, large reads", 20 * 1024, std::nullopt, 16 * 1024, 20 * 1024},
      {"lowered to the declared length", 64 * 1024, 5, 16, 5},
      {"lowered to nothing", 64 * 1024, 0, 16, 0},
      {"never raised", 1000, 64 * 1024, 16, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextStream inner(head + body, 64 * 1024);
    RequestLimitedStream stream(inner, kDefaultHeadLimit, c.body_limit);
    char byte;
    std::string got;
    while (!stream.head_ended() && stream.read(&byte, 1) == 1) got += byte;
    ASSERT_EQ(got, head);
    if (c.lowered_to) stream.limit_body(*c.lowered_to);
    EXPECT_EQ(read_all(stream, c.per_call), body.substr(0, c.body_readable));
    EXPECT_EQ(stream.body_too_long(), c.body_readable < body.size());
  }
}

// A head read one byte per call, as httplib reads it, costs one read of the
// socket, not one per byte.
TEST(RequestLimitedStream, AHeadReadByteByByteIsReadFromTheSocketInBlocks) {
  const std::string head =
      "POST /api/checkin HTTP/1.1\r\nHost: portal.example\r\nContent-Length: 2\r\n\r\n{}";
  TextStream inner(head, 64 * 1024);
  RequestLimitedStream stream(inner);
  EXPECT_EQ(read_all(stream, 1), head);
  EXPECT_LE(inner.reads(), 2);  // the block, then the end of the text
}

}  // namespace
}  // namespace tandrel::http_head
