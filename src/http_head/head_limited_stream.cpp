#include "http_head/head_limited_stream.hpp"

#include <algorithm>

namespace tandrel::http_head {

namespace {
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr int kHeadEndSize = 4;
}  // namespace

HeadLimitedStream::HeadLimitedStream(httplib::Stream& inner, std::size_t head_limit)
    : inner_(inner), limit_(head_limit) {}

ssize_t HeadLimitedStream::read(char* ptr, size_t size) {
  if (matched_ == kHeadEndSize) return inner_.read(ptr, size);
  if (head_read_ >= limit_) {
    too_long_ = true;
    return -1;
  }
  // Never more than the limit allows, so nothing past it reaches httplib.
  const ssize_t n = inner_.read(ptr, std::min(size, limit_ - head_read_));
  if (n <= 0) return n;
  const auto got = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < got; ++i) {
    if (ptr[i] == kHeadEnd[matched_]) {
      if (++matched_ == kHeadEndSize) break;
    } else {
      // Only '\r' can begin the ending again after a mismatch.
      matched_ = ptr[i] == '\r' ? 1 : 0;
    }
  }
  head_read_ += got;
  return n;
}

}  // namespace tandrel::http_head
