// The workers in order: a job that only reads is answered while every
// ordinary worker is held, jobs are answered round-robin across shares, a
// job that waits past its bound is answered 503 by the pool itself, and a
// stop answers the jobs no worker has taken.
#include "portal/front/worker_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for any machine; the tests wait for events, not for this.
constexpr auto kLongWait = 20s;

// Routes whose POST /hold waits until released, beside a GET of a
// configuration; and the answers the pool delivers, by job id.
class Bench {
 public:
  explicit Bench(PoolLimits limits)
      : pool_(
            routes_, "127.0.0.1", 8787,
            [this](const ConnectionRef& ref, Answer answer) { deliver(ref, std::move(answer)); },
            limits) {
    routes_.Post("/hold", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      res.set_content(req.get_header_value("X-Name"), "text/plain");
    });
    routes_.Get("/api/config/acme", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    routes_.front_refusal = [this](const std::string& remote, int status, const std::string& why) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(remote + " " + std::to_string(status) + " " + why);
    };
  }
  ~Bench() {
    release();
    pool_.finish();
  }

  WorkerPool& pool() { return pool_; }

  // A job of `share` named `name` (its id `id`).
  void submit(std::uint64_t id, const std::string& share, Lane lane, const std::string& name = "") {
    Job job;
    job.ref = {id, 0};
    job.ip = "192.0.2." + std::to_string(id);
    job.share = share;
    job.lane = lane;
    job.deadline = Clock::now() + 60s;
    job.head = lane == Lane::reading ? "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n"
                                     : "POST /hold HTTP/1.1\r\nHost: x\r\nX-Name: " + name +
                                           "\r\nContent-Length: 0\r\n\r\n";
    pool_.submit(std::move(job));
  }

  bool wait_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLongWait, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The answer to job `id` as written to the client ("" when answered
  // empty), once delivered; "none" if it never was.
  std::string answer(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kLongWait, [&] { return answers_.contains(id); })) return "none";
    return answers_[id];
  }
  bool answered(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return answers_.contains(id);
  }
  std::vector<std::uint64_t> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::vector<std::string> refusals() {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  void deliver(const ConnectionRef& ref, Answer answer) {
    std::string text;
    for (const AnswerPiece& p : answer.pieces) text.append(*p.bytes, p.at, p.size);
    std::lock_guard lock(mutex_);
    answers_[ref.id] = text;
    order_.push_back(ref.id);
    changed_.notify_all();
  }

  Routes routes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  std::map<std::uint64_t, std::string> answers_;
  std::vector<std::uint64_t> order_;
  std::vector<std::string> refusals_;
  WorkerPool pool_;  // last: its threads end before what they deliver to
};

bool is_status(const std::string& answer, int status) {
  return answer.starts_with("HTTP/1.1 " + std::to_string(status) + " ");
}

// Every ordinary worker held by a request that waits (as on the database's
// writer): a configuration is still answered, by the reading lane's
// workers or, with none, by an ordinary one that is free.
TEST(WorkerPool, ARequestThatReadsIsAnsweredWhileEveryOrdinaryWorkerIsHeld) {
  struct Case {
    const char* name;
    std::size_t reading_workers;
    std::size_t ordinary;
    int held;               // ordinary workers held when the GET comes
    std::uint64_t backlog;  // uploads queued behind them
  };
  const std::vector<Case> cases = {
      {"all ordinary workers held, one reading worker", 1, 2, 2, 0},
      {"all ordinary workers held, uploads queued before the GET", 2, 2, 2, 5},
      {"no reading worker, an ordinary one free", 0, 2, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench({.reading_workers = c.reading_workers, .wait_bound = 60s});
    bench.pool().start(c.ordinary);
    std::uint64_t id = 1;
    for (int i = 0; i < c.held; ++i) bench.submit(id++, "writer", Lane::writing, "w");
    ASSERT_TRUE(bench.wait_held(c.held));
    // Uploads queued behind them wait; the GET does not.
    const std::uint64_t backlog_end = id + c.backlog;
    while (id < backlog_end) bench.submit(id++, "writer", Lane::writing, "w");
    const std::uint64_t get = id;
    bench.submit(get, "device", Lane::reading);
    const std::string got = bench.answer(get);
    EXPECT_TRUE(is_status(got, 200)) << got;
    EXPECT_NE(got.find("\r\n\r\n{}"), std::string::npos) << got;
    // Nothing that writes was answered meanwhile.
    EXPECT_EQ(bench.order(), std::vector<std::uint64_t>{get});
    bench.release();
    for (std::uint64_t j = 1; j < get; ++j) EXPECT_TRUE(is_status(bench.answer(j), 200));
  }
}

// One worker, held while a share queues five jobs and another one: the
// other's job is answered after one more of the first share's, not after
// all five.
TEST(WorkerPool, SharesAreAnsweredInTurn) {
  Bench bench({.reading_workers = 0, .wait_bound = 60s});
  bench.pool().start(1);
  bench.submit(1, "a", Lane::writing, "a1");
  ASSERT_TRUE(bench.wait_held(1));
  for (std::uint64_t id = 2; id <= 5; ++id) bench.submit(id, "a", Lane::writing);
  bench.submit(6, "b", Lane::writing);
  bench.submit(7, "c", Lane::writing);
  bench.release();
  for (std::uint64_t id = 1; id <= 7; ++id) ASSERT_NE(bench.answer(id), "none");
  EXPECT_EQ(bench.order(), (std::vector<std::uint64_t>{1, 2, 6, 7, 3, 4, 5}));
}

// A job no worker could take within the bound is answered by the pool:
// 503, a Retry-After, a line saying why, logged as the front's refusals
// are; the job holding the worker is answered as ever once it is done.
TEST(WorkerPool, AJobWaitingPastItsBoundIsAnswered503) {
  Bench bench({.reading_workers = 0, .wait_bound = 100ms});
  bench.pool().start(1);
  bench.submit(1, "a", Lane::writing, "held");
  ASSERT_TRUE(bench.wait_held(1));
  const auto queued = Clock::now();
  bench.submit(2, "b", Lane::writing);
  bench.submit(3, "c", Lane::reading);
  for (const std::uint64_t id : {2u, 3u}) {
    SCOPED_TRACE(id);
    const std::string got = bench.answer(id);
    EXPECT_TRUE(is_status(got, 503)) << got;
    EXPECT_NE(got.find("\r\nRetry-After: 1\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
    const std::size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    const std::string length = "Content-Length: " + std::to_string(got.size() - body - 4);
    EXPECT_NE(got.find(length), std::string::npos) << got;
  }
  EXPECT_GE(Clock::now() - queued, 100ms);
  EXPECT_FALSE(bench.answered(1));
  const auto refusals = bench.refusals();
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], "192.0.2.2 503 waited 100 ms for a worker");
  EXPECT_EQ(refusals[1], "192.0.2.3 503 waited 100 ms for a worker");
  bench.release();
  EXPECT_TRUE(is_status(bench.answer(1), 200));
}

// At a stop, what waits is answered empty at once, on the caller's thread;
// what a worker has goes on to its answer.
TEST(WorkerPool, AStopDropsOnlyTheJobsNoWorkerHasTaken) {
  Bench bench({.reading_workers = 1, .wait_bound = 60s});
  bench.pool().start(1);
  bench.submit(1, "a", Lane::writing, "held");
  ASSERT_TRUE(bench.wait_held(1));
  for (std::uint64_t id = 2; id <= 4; ++id) bench.submit(id, "b", Lane::writing);
  bench.pool().drop_waiting();
  for (std::uint64_t id = 2; id <= 4; ++id) {
    ASSERT_TRUE(bench.answered(id));
    EXPECT_EQ(bench.answer(id), "");
  }
  EXPECT_FALSE(bench.answered(1));
  bench.release();
  EXPECT_TRUE(is_status(bench.answer(1), 200));
  bench.pool().finish();
}

}  // namespace
}  // namespace tandrel::portal
