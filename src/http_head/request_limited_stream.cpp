/*
 * Wraps an httplib stream so the head and body handed to httplib each stay within a byte
 * allowance. read fills buffer_ from the inner stream in blocks, and take_buffered hands those
 * bytes out, matching the blank line and measuring lines while the head lasts; after it, bytes
 * count against the body. Because take_buffered stops at the head's last byte, a block holding
 * both head and body is counted across two calls.
 */
#include "http_head/request_limited_stream.hpp"

#include <algorithm>
#include <cstring>

namespace tandrel::http_head {

namespace {
constexpr char kHeadEnd[] = "\r\n\r\n";
}  // namespace

RequestLimitedStream::RequestLimitedStream(httplib::Stream& inner, std::size_t head_limit,
                                           std::size_t body_limit)
    : inner_(inner), head_limit_(head_limit), body_limit_(body_limit) {}

// Taking the minimum means this can only lower the allowance: with 100 body bytes read and a 1 MiB
// limit, limit_body(50) sets it to 150.
void RequestLimitedStream::limit_body(std::size_t bytes) {
  body_limit_ = std::min(body_limit_, body_read_ + bytes);
}

std::size_t RequestLimitedStream::take_buffered(char* ptr, std::size_t size) {
  std::size_t take = std::min(size, end_ - begin_);
  if (!head_ended()) {
    // Stop at the head's last byte, so every byte is counted as what it is.
    for (std::size_t i = 0; i < take; ++i) {
      const char c = buffer_[begin_ + i];
      ++line_size_;
      if (c == '\n') {
        if (request_line_size_ == 0) {
          request_line_size_ = line_size_;
        } else {
          longest_field_line_ = std::max(longest_field_line_, line_size_);
        }
        line_size_ = 0;
      }
      if (c == kHeadEnd[matched_]) {
        if (++matched_ == kHeadEndSize) {
          take = i + 1;
          break;
        }
      } else {
        // Only '\r' can begin the ending again after a mismatch.
        matched_ = c == '\r' ? 1 : 0;
      }
    }
    head_read_ += take;
  } else {
    body_read_ += take;
  }
  std::memcpy(ptr, buffer_.data() + begin_, take);
  begin_ += take;
  return take;
}

ssize_t RequestLimitedStream::read(char* ptr, size_t size) {
  // Each read asks for at most `allowed` bytes, so the counts never pass their limits and these
  // subtractions do not wrap.
  const std::size_t allowed = head_ended() ? body_limit_ - body_read_ : head_limit_ - head_read_;
  if (allowed == 0) {
    (head_ended() ? body_too_long_ : head_too_long_) = true;
    return -1;
  }
  size = std::min(size, allowed);
  if (begin_ == end_) {
    // A large body read skips the copy.
    if (head_ended() && size >= buffer_.size()) {
      const ssize_t n = inner_.read(ptr, size);
      if (n > 0) body_read_ += static_cast<std::size_t>(n);
      if (n <= 0) inner_ended_ = true;
      return n;
    }
    const ssize_t n = inner_.read(buffer_.data(), buffer_.size());
    if (n <= 0) {
      inner_ended_ = true;
      return n;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(take_buffered(ptr, size));
}

}  // namespace tandrel::http_head
