#pragma once
// A TCP relay on 127.0.0.1 that holds everything it carries, each way, for
// a fixed time: a client behind it is on a long line (one way 250 ms: each
// round trip 0.5 s). Its connection to the target is made that one-way
// time after the client's, as a client's SYN would take to arrive, so the
// target sees the first bytes come with the connection, as it would.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_clients.hpp"

namespace tandrel::bench {

class DelayingRelay {
 public:
  using Clock = std::chrono::steady_clock;

  DelayingRelay(int target_port, std::chrono::milliseconds one_way)
      : target_port_(target_port), one_way_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DelayingRelay() {
    running_ = false;
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& t : carriers_) t.join();
  }
  DelayingRelay(const DelayingRelay&) = delete;
  DelayingRelay& operator=(const DelayingRelay&) = delete;

  int port() const { return port_; }

 private:
  // What one side sent, due at the other side at `due`; an empty `bytes`
  // stands for its end (a FIN to pass on).
  struct Held {
    Clock::time_point due;
    std::string bytes;
  };
  struct Way {
    int from = -1;
    int to = -1;
    bool ended = false;   // `from` has sent its end
    bool passed = false;  // and it has been passed on
    std::deque<Held> held;
  };

  void accept_loop() {
    while (running_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      make_blocking(client, std::chrono::seconds(15));
      std::lock_guard lock(mutex_);
      carriers_.emplace_back([this, client] { carry(client); });
    }
  }

  // Carries one client's connection until both ways have ended (or either
  // side failed, or the relay stops).
  void carry(int client) {
    const auto connect_at = Clock::now() + one_way_;
    int target = -1;
    Way up;
    up.from = client;
    Way down;
    down.to = client;
    bool failed = false;
    while (running_ && !failed && !(up.passed && down.passed)) {
      const auto now = Clock::now();
      if (target < 0 && now >= connect_at) {
        target = connect_from("127.0.0.1", target_port_);
        if (target < 0) break;
        make_blocking(target, std::chrono::seconds(15));
        up.to = target;
        down.from = target;
      }
      failed = !pass_due(up, now) || !pass_due(down, now);
      auto wake = now + std::chrono::milliseconds(50);
      if (target < 0) wake = std::min(wake, connect_at);
      for (const Way* w : {&up, &down}) {
        if (!w->held.empty()) wake = std::min(wake, w->held.front().due);
      }
      pollfd p[2];
      Way* ways[2];
      nfds_t count = 0;
      for (Way* w : {&up, &down}) {
        if (w->from >= 0 && !w->ended) {
          p[count] = {w->from, POLLIN, 0};
          ways[count++] = w;
        }
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      if (::poll(p, count, static_cast<int>(std::max<long>(0, wait.count()))) <= 0) continue;
      for (nfds_t i = 0; i < count; ++i) {
        if (p[i].revents == 0) continue;
        char buffer[16384];
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        Way& w = *ways[i];
        if (n > 0) {
          w.held.push_back(
              {Clock::now() + one_way_, std::string(buffer, static_cast<std::size_t>(n))});
        } else {
          w.ended = true;
          w.held.push_back({Clock::now() + one_way_, {}});
        }
      }
    }
    ::close(client);
    if (target >= 0) ::close(target);
  }

  // Sends what is due of `way`; false when its receiver is gone.
  static bool pass_due(Way& way, Clock::time_point now) {
    while (way.to >= 0 && !way.held.empty() && way.held.front().due <= now) {
      Held& h = way.held.front();
      if (h.bytes.empty()) {
        ::shutdown(way.to, SHUT_WR);
        way.passed = true;
      } else if (!send_all(way.to, h.bytes)) {
        return false;
      }
      way.held.pop_front();
    }
    return true;
  }

  int target_port_;
  std::chrono::milliseconds one_way_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> running_ = true;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> carriers_;
};

}  // namespace tandrel::bench
