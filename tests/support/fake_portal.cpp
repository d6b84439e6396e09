#include "fake_portal.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/text.hpp"

namespace tandrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Header names are compared without regard to ASCII case, so "content-length" matches
// "Content-Length".
bool same_name(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(a, b);
}

void write_json_string(std::string& out, std::string_view s, bool ascii_escapes) {
  out += '"';
  if (ascii_escapes) {
    // Every code point as \uXXXX (surrogate pairs above U+FFFF); the text
    // is UTF-8 the tests wrote themselves.
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      std::uint32_t cp = c;
      std::size_t len = 1;
      // The lead byte gives the sequence length and its own payload bits, and each continuation
      // byte then adds six bits. A sequence cut short at the end of the text stops at the end.
      if (c >= 0xF0) {
        cp = c & 0x07u, len = 4;
      } else if (c >= 0xE0) {
        cp = c & 0x0Fu, len = 3;
      } else if (c >= 0xC0) {
        cp = c & 0x1Fu, len = 2;
      }
      for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
      }
      i += len;
      char buf[16];
      if (cp >= 0x10000) {
        cp -= 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10),
                      0xDC00 + (cp & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      }
      out += buf;
    }
  } else {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (ch == '"' || ch == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

// ENCODED_LEN counts a trailing NUL, so the string is one longer than the text until resize drops
// it. For example, 64 signature bytes give 88 characters.
std::string base64(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

using Signature = std::array<unsigned char, crypto_sign_BYTES>;

// The key pair is derived from the 32-byte seed on every call and the message is signed detached.
// A failed sodium_init is only recorded as a test failure, and signing still goes ahead.
Signature sign(std::string_view message, const Key32& seed) {
  if (sodium_init() < 0) ADD_FAILURE() << "libsodium unavailable";
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return sig;
}

// L, the order of the base point, little-endian.
constexpr unsigned char kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// A signature with R the identity point and S = k*a mod L, k = H(R|A|M):
// [S]B = R + [k]A holds, so a verifier that does not refuse a small-order R
// accepts it.
Signature small_order_r_signature(std::string_view message, const Key32& seed) {
  // The secret scalar a is rebuilt the way Ed25519 expands a seed: SHA-512 of the seed, the first
  // half clamped, then reduced mod L through a 64-byte buffer whose top half is zero.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  unsigned char h[64];
  crypto_hash_sha512(h, seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  unsigned char wide[64] = {};
  std::copy(h, h + 32, wide);
  unsigned char a[32];
  crypto_core_ed25519_scalar_reduce(a, wide);

  Signature sig{};
  // k is hashed over R, the public key and the message, as a verifier would hash them. S = k*a
  // then makes [S]B equal [k]A, which equals R + [k]A only because R is the identity.
  sig[0] = 1;  // R = (0, 1), compressed
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, sig.data(), 32);
  crypto_hash_sha512_update(&state, pk, sizeof pk);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  unsigned char k_wide[64];
  crypto_hash_sha512_final(&state, k_wide);
  unsigned char k[32];
  crypto_core_ed25519_scalar_reduce(k, k_wide);
  crypto_core_ed25519_scalar_mul(sig.data() + 32, k, a);
  sodium_memzero(sk, sizeof sk);
  sodium_memzero(h, sizeof h);
  sodium_memzero(a, sizeof a);
  return sig;
}

// Each mode builds one kind of bad signature text. Good and Tampered both fall through to a
// correct signature, because Tampered spoils the payload in envelope instead.
std::string signature_text(std::string_view message, SignMode mode) {
  switch (mode) {
    case SignMode::WrongKey: {
      const Signature s = sign(message, kOtherSeed);
      return base64(s.data(), s.size());
    }
    case SignMode::SmallOrderR: {
      const Signature s = small_order_r_signature(message, kOrgSeed);
      return base64(s.data(), s.size());
    }
    // L is added to the S half byte by byte with carry. The equation still holds mod L, but S is
    // no longer below L.
    case SignMode::SPlusL: {
      Signature s = sign(message, kOrgSeed);
      unsigned carry = 0;
      for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = s[32 + i] + kGroupOrder[i] + carry;
        s[32 + i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
      }
      return base64(s.data(), s.size());
    }
    // Only 63 of the 64 signature bytes are encoded.
    case SignMode::Short: {
      const Signature s = sign(message, kOrgSeed);
      return base64(s.data(), 63);
    }
    case SignMode::Long: {
      // 64 good bytes are followed by one zero byte, 65 in all.
      std::vector<unsigned char> s(65, 0);
      const Signature good = sign(message, kOrgSeed);
      std::copy(good.begin(), good.end(), s.begin());
      return base64(s.data(), s.size());
    }
    // 64 bytes leave a remainder of 1 mod 3, so the text ends in "==", and both characters are
    // stripped.
    case SignMode::NoPadding: {
      const Signature s = sign(message, kOrgSeed);
      std::string text = base64(s.data(), s.size());
      while (!text.empty() && text.back() == '=') text.pop_back();
      return text;
    }
    // The standard alphabet is swapped for the URL-safe one, while any padding is kept.
    case SignMode::UrlSafe: {
      const Signature s = sign(message, kOrgSeed);
      std::string text = base64(s.data(), s.size());
      std::replace(text.begin(), text.end(), '+', '-');
      std::replace(text.begin(), text.end(), '/', '_');
      return text;
    }
    case SignMode::Empty:
      return "";
    case SignMode::Good:
    case SignMode::Tampered:
      break;
  }
  const Signature s = sign(message, kOrgSeed);
  return base64(s.data(), s.size());
}

// Partial sends are looped until every byte is written, and EINTR is retried. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE, and any error or zero-byte send gives
// false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Other tests use this to sign bodies with a seed of their own choice.
std::string sign_base64(std::string_view message, const Key32& seed) {
  const Signature s = sign(message, seed);
  return base64(s.data(), s.size());
}

std::string PortalAnswer::envelope(std::string_view document, SignMode mode,
                                   std::optional<std::string> algorithm, bool ascii_escapes) {
  const std::string signature = signature_text(document, mode);
  std::string payload(document);
  if (mode == SignMode::Tampered) payload += ' ';
  std::string out = "{\"payload\":";
  write_json_string(out, payload, ascii_escapes);
  out += ",\"signature\":";
  write_json_string(out, signature, false);
  if (algorithm) {
    out += ",\"algorithm\":";
    write_json_string(out, *algorithm, false);
  }
  out += '}';
  return out;
}

PortalAnswer PortalAnswer::signed_config(std::string_view document, SignMode mode) {
  return raw(200, envelope(document, mode));
}

PortalAnswer PortalAnswer::raw(int status, std::string body) {
  PortalAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Duplicate headers return the first match.
std::optional<std::string> PortalRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Everything below mutex is shared between the test thread, the acceptor and the connection
// threads, and is read or written only while it is held.
struct FakePortal::Impl {
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  std::vector<std::thread> connections;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<PortalRequest> seen;
  // This answer is used for config GETs once config_queue is empty. It is a 404 until serve_config
  // replaces it.
  PortalAnswer config_default = PortalAnswer::raw(404, "no configuration");
  std::vector<PortalAnswer> config_queue;
  std::map<std::pair<std::string, std::string>, Handler> routes;

  // Waits for the time or the portal's end; false when it ended.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  // A route matches when the method is equal and the path starts with its prefix. The longest
  // prefix wins, and on equal length the later map entry wins because of >=. The handler is called
  // after the lock is released, so it may call back into the portal. Queued config answers are
  // handed out once each, oldest first.
  PortalAnswer answer_for(const PortalRequest& req) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      std::size_t best = 0;
      for (const auto& [key, h] : routes) {
        if (key.first == req.method && req.path.starts_with(key.second) &&
            key.second.size() >= best) {
          best = key.second.size();
          handler = h;
        }
      }
      if (!handler && req.method == "GET" && req.path.starts_with("/api/config/")) {
        if (!config_queue.empty()) {
          PortalAnswer a = std::move(config_queue.front());
          config_queue.erase(config_queue.begin());
          return a;
        }
        return config_default;
      }
    }
    if (handler) return handler(req);
    return PortalAnswer::raw(404, "not found");
  }

  // Reads one request (headers, then a body of Content-Length bytes).
  std::optional<PortalRequest> read_request(int fd) {
    std::string data;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t header_end = std::string::npos;
    std::size_t body_length = 0;
    for (;;) {
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          const std::string head = data.substr(0, header_end);
          std::size_t at = 0;
          // The search starts at offset 0, so the request line itself is never treated as a
          // header. Lines without a colon on that line are skipped, and the last line has no CRLF,
          // so its value runs to the end of head.
          while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const auto colon = head.find(':', at);
            const auto line_end = head.find("\r\n", at);
            if (colon == std::string::npos || (line_end != std::string::npos && colon > line_end)) {
              continue;
            }
            if (same_name(head.substr(at, colon - at), "content-length")) {
              body_length = std::stoul(head.substr(colon + 1, line_end - colon - 1));
            }
          }
        }
      }
      // A request is complete once the data holds the header, the 4-byte blank line and the whole
      // body.
      if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
      if (data.size() > (std::size_t{64} << 20) || Clock::now() > deadline) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        std::lock_guard lock(mutex);
        if (stopping) return std::nullopt;
        continue;
      }
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }

    // The request line is split at its first two spaces, and path is the target without its query.
    PortalRequest req;
    const std::string head = data.substr(0, header_end);
    const auto first_end = head.find("\r\n");
    const std::string request_line = head.substr(0, first_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.path = req.target.substr(0, req.target.find('?'));
    std::size_t at = first_end == std::string::npos ? head.size() : first_end + 2;
    while (at < head.size()) {
      auto line_end = head.find("\r\n", at);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(at, line_end - at);
      if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        req.headers.emplace_back(line.substr(0, colon), value);
      }
      at = line_end + 2;
    }
    req.body = data.substr(header_end + 4, body_length);
    return req;
  }

  // A header delay comes first and is cut short by shutdown; only then are a silent close or raw
  // garbage considered. A non-zero huge_body is announced as Content-Length and sent as 64 KiB
  // chunks of 'x', with stopping checked between chunks.
  void respond(int fd, const PortalAnswer& a) {
    if (a.header_delay.count() > 0 && !pause(a.header_delay)) return;
    if (a.close_without_reply) return;
    if (a.garbage) {
      send_all(fd, *a.garbage);
      return;
    }
    const std::size_t length = a.huge_body > 0 ? a.huge_body : a.body.size();
    // When the answer gives no reason phrase, a fixed one is used.
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " +
                       (a.reason.empty() ? std::string("Fake Portal Says So") : a.reason) + "\r\n";
    head += "Content-Type: " + a.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    if (a.huge_body > 0) {
      const std::string filler(65536, 'x');
      for (std::size_t sent = 0; sent < a.huge_body;) {
        const std::size_t n = std::min(filler.size(), a.huge_body - sent);
        if (!send_all(fd, std::string_view(filler).substr(0, n))) return;
        sent += n;
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      return;
    }
    // The body goes out one byte per step. For example, a 500 ms drip over 10 bytes sends a byte
    // every 50 ms, and the step is never below 1 ms.
    if (a.body_drip.count() > 0 && !a.body.empty()) {
      // One byte at a time, spread over the drip time.
      const auto step = a.body_drip / static_cast<long>(a.body.size());
      for (char c : a.body) {
        if (!pause(std::max(step, std::chrono::milliseconds(1)))) return;
        if (!send_all(fd, std::string_view(&c, 1))) return;
      }
      return;
    }
    send_all(fd, a.body);
  }

  // Any Authorization or Cookie header fails the test. The request is recorded and waiters are
  // woken before the answer is sent, so wait_for_requests can return while a delayed answer is
  // still pending. The socket is always shut down and closed, even when no request could be read.
  void serve(int fd) {
    if (auto req = read_request(fd)) {
      if (req->header("Authorization") || req->header("Cookie")) {
        ADD_FAILURE() << "the portal received credentials on " << req->target;
      }
      {
        std::lock_guard lock(mutex);
        seen.push_back(*req);
      }
      changed.notify_all();
      respond(fd, answer_for(*req));
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // The 50 ms poll lets the loop see stopping. Each connection thread is appended under the lock
  // because the destructor joins the same vector.
  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }
};

// Binding port 0 lets the kernel choose a free port, and getsockname reads that port back. On any
// failure the port stays 0 and no acceptor thread is started.
FakePortal::FakePortal() : impl_(std::make_shared<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 ||
      ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "the fake portal could not listen on 127.0.0.1";
    return;
  }
  impl_->port = ntohs(addr.sin_port);
  // The thread holds a raw Impl pointer, which stays valid because the destructor joins it while
  // impl_ still owns Impl.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The destructor sets stopping under the lock and then wakes every pause and wait. The acceptor is
// joined first so that connections stops growing, then each connection thread is joined, and the
// listening socket is closed last.
FakePortal::~FakePortal() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (auto& t : impl_->connections) t.join();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

std::string FakePortal::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int FakePortal::port() const {
  return impl_->port;
}

// This replaces only the default, so answers still in the queue are served before it.
void FakePortal::serve_config(PortalAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->config_default = std::move(answer);
}

// Answers are appended after any already queued, in the order given.
void FakePortal::queue_config(std::vector<PortalAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  for (auto& a : answers) impl_->config_queue.push_back(std::move(a));
}

// Registering the same method and prefix again replaces the earlier handler.
void FakePortal::on(std::string method, std::string path_prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path_prefix)}] = std::move(handler);
}

// This returns a copy of every recorded request, in the order the connection threads recorded
// them.
std::vector<PortalRequest> FakePortal::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<PortalRequest> FakePortal::requests(std::string_view path_prefix) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<PortalRequest> out;
  for (const auto& r : impl_->seen) {
    if (r.path.starts_with(path_prefix)) out.push_back(r);
  }
  return out;
}

// This returns true once at least count requests have been recorded, and false when limit passes
// first. serve's notify_all wakes it.
bool FakePortal::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->seen.size() >= count; });
}

}  // namespace tandrel::test
