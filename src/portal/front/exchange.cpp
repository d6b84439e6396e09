/*
 * Lets httplib read a request and write its answer entirely in memory: ExchangeStream serves the
 * job's head, then its body blocks, and gathers what httplib writes into an Answer's pieces. While
 * the routes run, answer_request points a thread-local at the stream, so
 * share_with_current_answer, called on that thread, registers strings whose bytes are then
 * referenced rather than copied.
 */
#include "portal/front/exchange.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tandrel::portal {
namespace {

// What httplib reads the request from and writes the answer to: memory
// only. Written bytes that lie within a shared document are taken by
// reference, the rest copied into the answer's own pieces.
class ExchangeStream final : public httplib::Stream {
 public:
  ExchangeStream(Job& job, const std::string& local_ip, int local_port)
      : job_(job), local_ip_(local_ip), local_port_(local_port) {}

  bool is_readable() const override { return head_at_ < job_.head.size() || !job_.body.empty(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (head_at_ < job_.head.size()) {
      const std::size_t n = std::min(size, job_.head.size() - head_at_);
      std::memcpy(ptr, job_.head.data() + head_at_, n);
      head_at_ += n;
      // The head is let go as soon as its last byte is read, so it is not held beside the body.
      if (head_at_ == job_.head.size()) job_.head = {};
      return static_cast<ssize_t>(n);
    }
    while (!job_.body.empty() && body_at_ == job_.body.front().size()) next_block();
    // Every block has been consumed: returning 0 tells httplib the request has ended.
    if (job_.body.empty()) return 0;
    const std::string& block = job_.body.front();
    const std::size_t n = std::min(size, block.size() - body_at_);
    std::memcpy(ptr, block.data() + body_at_, n);
    body_at_ += n;
    if (body_at_ == block.size()) next_block();
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (const auto& shared : shared_) {
      const auto begin = reinterpret_cast<std::uintptr_t>(shared->data());
      const auto at = reinterpret_cast<std::uintptr_t>(ptr);
      // Taken by reference only when the whole written range lies inside one shared string; a
      // range that runs past its end is copied like any other.
      if (at >= begin && at + size <= begin + shared->size()) {
        // Own bytes written earlier go first, which keeps the answer's order: a header written and
        // then a body lying within a shared string give the pieces [own header, shared body].
        flush_own();
        answer_.pieces.push_back({shared, at - begin, size});
        return static_cast<ssize_t>(size);
      }
    }
    own_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = job_.ip;
    port = job_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  void share(std::shared_ptr<const std::string> body) { shared_.push_back(std::move(body)); }

  Answer take_answer() {
    flush_own();
    return std::move(answer_);
  }

 private:
  void next_block() {
    job_.body.pop_front();
    body_at_ = 0;
  }
  void flush_own() {
    if (own_.empty()) return;
    const auto bytes = std::make_shared<const std::string>(std::move(own_));
    own_ = {};
    answer_.pieces.push_back({bytes, 0, bytes->size()});
  }

  Job& job_;
  const std::string& local_ip_;
  int local_port_;
  std::size_t head_at_ = 0;
  std::size_t body_at_ = 0;
  std::vector<std::shared_ptr<const std::string>> shared_;
  std::string own_;
  Answer answer_;
};

// The exchange the worker on this thread is answering, if any.
thread_local ExchangeStream* current_exchange = nullptr;

}  // namespace

void share_with_current_answer(std::shared_ptr<const std::string> body) {
  if (current_exchange) current_exchange->share(std::move(body));
}

Answer answer_request(Routes& routes, Job& job, const std::string& local_ip, int local_port) {
  ExchangeStream stream(job, local_ip, local_port);
  current_exchange = &stream;
  Answer answer;
  try {
    routes.serve_read_request(stream);
    answer = stream.take_answer();
  } catch (...) {
    // A handler's fault ends this connection, never the portal.
    answer = {};
  }
  // Cleared before the stream is destroyed, so a later share call on this thread finds no exchange
  // and does nothing.
  current_exchange = nullptr;
  return answer;
}

}  // namespace tandrel::portal
