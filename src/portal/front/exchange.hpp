#pragma once
// A request read whole and the answer to it, both in memory: what the front
// hands a worker and what it gets back. A worker never touches a socket or
// a TLS session; the front thread that owns the connection writes the
// answer and closes it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "portal/front/front_accounting.hpp"
#include "portal/front/routes.hpp"

namespace tandrel::portal {

// Which workers may take a job. A request that only reads (GET, HEAD)
// never waits on the database, so it is not queued behind those that
// write to it (check-ins and evidence wait on its single writer).
enum class Lane : unsigned char { reading, writing };

struct Job {
  ConnectionRef ref;
  std::string ip;
  int port = 0;
  // The client it counts against (see client_share_key): the workers take
  // jobs round-robin across shares.
  std::string share;
  Lane lane = Lane::writing;
  // Set by the pool as the job is queued: how long it has waited.
  std::chrono::steady_clock::time_point queued;
  // The head as httplib is to read it, then the body in blocks, which are
  // let go as httplib reads them: the body is never held twice whole.
  std::string head;
  std::deque<std::string> body;
  std::chrono::steady_clock::time_point deadline;
};

// Bytes of an answer: a part of a string that may be shared with other
// answers (a configuration) or the answer's own.
struct AnswerPiece {
  std::shared_ptr<const std::string> bytes;
  std::size_t at = 0;
  std::size_t size = 0;
};

struct Answer {
  std::vector<AnswerPiece> pieces;
  bool empty() const { return pieces.empty(); }
};

// Serves `job` through `routes`; an empty answer when a handler failed (the
// connection is then closed unanswered).
Answer answer_request(Routes& routes, Job& job, const std::string& local_ip, int local_port);

// Called by Routes::set_shared_content: while a worker answers, the bytes of
// `body` are taken into the answer by reference.
void share_with_current_answer(std::shared_ptr<const std::string> body);

}  // namespace tandrel::portal
