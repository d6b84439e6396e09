// The order in which waiting jobs reach the workers: round-robin across the
// clients' shares, each lane on its own, and the oldest first when jobs
// have waited too long.
#include "portal/front/fair_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::portal {
namespace {

using Clock = FairQueue::Clock;
using namespace std::chrono_literals;

// A job named by its id: its share's letter and its number in the share
// ("a1", "b3"), the time it came `at` after a fixed start.
struct Arrival {
  std::string name;
  Lane lane = Lane::writing;
  std::chrono::milliseconds at{0};
};

const Clock::time_point kStart = Clock::now();

void push_all(FairQueue& queue, const std::vector<Arrival>& arrivals) {
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    Job job;
    job.ref = {i, 0};
    job.ip = arrivals[i].name;  // the name, to read back
    job.share = arrivals[i].name.substr(0, 1);
    job.lane = arrivals[i].lane;
    job.queued = kStart + arrivals[i].at;
    queue.push(std::move(job));
  }
}

std::vector<std::string> names(const std::vector<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& job : jobs) out.push_back(job.ip);
  return out;
}

// Everything a worker of the given kind takes, in order.
std::vector<std::string> drain(FairQueue& queue, bool reading_only) {
  std::vector<std::string> out;
  while (auto job = queue.take(reading_only)) out.push_back(job->ip);
  return out;
}

std::vector<Arrival> writes(const std::vector<std::string>& in_order) {
  std::vector<Arrival> out;
  for (const auto& name : in_order) out.push_back({name});
  return out;
}

TEST(FairQueue, SharesTakeTurns) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"one share keeps its order", writes({"a1", "a2", "a3"}), {"a1", "a2", "a3"}},
      {"a backlog is passed by a later share's first job",
       writes({"a1", "a2", "a3", "a4", "a5", "b1"}),
       {"a1", "b1", "a2", "a3", "a4", "a5"}},
      {"three shares, one job each a round",
       writes({"a1", "a2", "a3", "b1", "b2", "c1"}),
       {"a1", "b1", "c1", "a2", "b2", "a3"}},
      {"a share's turn is where it first came",
       writes({"b1", "a1", "a2", "b2", "c1"}),
       {"b1", "a1", "c1", "b2", "a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairQueue queue;
    push_all(queue, c.arrivals);
    EXPECT_EQ(queue.size(), c.arrivals.size());
    EXPECT_EQ(drain(queue, false), c.taken);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.oldest());
  }
}

// However many jobs one share has waiting, another share's job is taken
// after at most one of each other share's: within one round.
TEST(FairQueue, ABacklogDelaysAnotherShareByAtMostOneRound) {
  for (const std::size_t backlog : {1u, 10u, 1000u}) {
    SCOPED_TRACE(backlog);
    FairQueue queue;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < backlog; ++i) order.push_back("a" + std::to_string(i));
    for (const char* other : {"b1", "c1", "d1"}) order.push_back(other);
    push_all(queue, writes(order));
    // One job of "a" is being answered when the others come: each of them
    // is taken before "a"'s second.
    const auto taken = drain(queue, false);
    ASSERT_EQ(taken.size(), order.size());
    const std::vector<std::string> first(taken.begin(),
                                         taken.begin() + std::min<std::size_t>(4, taken.size()));
    const std::vector<std::string> expected = {"a0", "b1", "c1", "d1"};
    EXPECT_EQ(first, expected);
  }
  // A share that comes back while others wait goes behind them.
  FairQueue queue;
  push_all(queue, writes({"a1", "b1", "c1"}));
  EXPECT_EQ(queue.take(false)->ip, "a1");
  Job again;
  again.ip = "a2";
  again.share = "a";
  again.queued = kStart + 1ms;
  queue.push(std::move(again));
  EXPECT_EQ(drain(queue, false), (std::vector<std::string>{"b1", "c1", "a2"}));
}

TEST(FairQueue, LanesAreTakenByTheirWorkers) {
  const std::vector<Arrival> arrivals = {{"a1", Lane::writing, 0ms},
                                         {"a2", Lane::reading, 1ms},
                                         {"b1", Lane::writing, 2ms},
                                         {"b2", Lane::reading, 3ms},
                                         {"a3", Lane::reading, 4ms}};
  struct Case {
    const char* name;
    bool reading_only;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      // Round-robin within the lane, never a job that writes.
      {"a reading worker", true, {"a2", "b2", "a3"}},
      // Whichever lane's next job came first.
      {"an ordinary worker", false, {"a1", "a2", "b1", "b2", "a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairQueue queue;
    push_all(queue, arrivals);
    EXPECT_EQ(drain(queue, c.reading_only), c.taken);
    EXPECT_EQ(queue.has(Lane::writing), c.reading_only);
    EXPECT_FALSE(queue.has(Lane::reading));
  }
}

// Jobs past their wait leave oldest first, whichever share and lane, and
// leave the rest in their turns.
TEST(FairQueue, JobsPastACutoffLeaveOldestFirst) {
  const std::vector<Arrival> arrivals = {{"a1", Lane::writing, 0ms},  {"a2", Lane::writing, 10ms},
                                         {"b1", Lane::reading, 20ms}, {"c1", Lane::writing, 30ms},
                                         {"a3", Lane::writing, 40ms}, {"b2", Lane::reading, 50ms}};
  struct Case {
    const char* name;
    std::size_t taken_first;  // by an ordinary worker before the cutoff
    std::chrono::milliseconds cutoff;
    std::vector<std::string> late;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"none late", 0, 0ms, {}, {"a1", "b1", "c1", "a2", "a3", "b2"}},
      // "a" keeps its turn before "c" with the one job it has left.
      {"the first three", 0, 25ms, {"a1", "a2", "b1"}, {"a3", "c1", "b2"}},
      {"what a worker took is not late", 2, 35ms, {"a2", "c1"}, {"a3", "b2"}},
      {"all", 0, 60ms, {"a1", "a2", "b1", "c1", "a3", "b2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairQueue queue;
    push_all(queue, arrivals);
    for (std::size_t i = 0; i < c.taken_first; ++i) ASSERT_TRUE(queue.take(false));
    EXPECT_EQ(names(queue.take_older_than(kStart + c.cutoff)), c.late);
    if (!c.left.empty()) {
      ASSERT_TRUE(queue.oldest());
      EXPECT_GE(*queue.oldest(), kStart + c.cutoff);
    }
    EXPECT_EQ(queue.size(), c.left.size());
    EXPECT_EQ(drain(queue, false), c.left);
  }
}

TEST(FairQueue, TakeAllEmptiesEveryLane) {
  FairQueue queue;
  push_all(queue, {{"a1", Lane::writing}, {"b1", Lane::reading}, {"a2", Lane::reading}});
  EXPECT_EQ(queue.take_all().size(), 3u);
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.take(false));
  // And takes new jobs afterwards as a new queue would.
  push_all(queue, writes({"c1", "c2", "d1"}));
  EXPECT_EQ(drain(queue, false), (std::vector<std::string>{"c1", "d1", "c2"}));
}

}  // namespace
}  // namespace tandrel::portal
