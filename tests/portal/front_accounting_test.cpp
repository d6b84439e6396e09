// Whom the front closes to make room (and when it refuses instead), what
// counts against a client and for how long.
#include "portal/front/front_accounting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "portal/front/client_address.hpp"
#include "support/socket_address.hpp"

namespace tandrel::portal {
namespace {

using test::address_of;
using Ticks = std::int64_t;
using namespace std::chrono_literals;

constexpr int kNow = 10'000;  // ms: when newcomers come, unless a case says

// A time in ms as steady_clock ticks, far from 0 (which means "no progress
// yet").
Ticks at(int ms) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(100s + ms * 1ms).count();
}

// Connections from given addresses; ids 1, 2, ... in the order they come,
// owned by front thread id % 3.
class Clients {
 public:
  explicit Clients(FrontAccounting& accounting) : accounting_(accounting) {}

  // A connection from `from`, accepted at `accepted_ms` (for a newcomer:
  // now); it has made no progress yet.
  Admission connect(const char* from, int accepted_ms = kNow) {
    const auto addr = address_of(from);
    progress_.emplace_back(0);
    const std::uint64_t id = progress_.size();
    return accounting_.admit({.ref = {id, id % 3},
                              .address = client_address_key(addr),
                              .share = client_share_key(addr),
                              .progress = &progress_.back(),
                              .accepted = at(accepted_ms)});
  }
  // Connection `id` made progress at `ms`, as its owner thread tells it:
  // through its atomic alone.
  void progress(std::uint64_t id, int ms) { progress_.at(id - 1).store(at(ms)); }

 private:
  FrontAccounting& accounting_;
  std::deque<std::atomic<Ticks>> progress_;
};

enum class State { open, with_worker, waiting };

struct Holder {
  const char* from;
  int accepted;       // ms
  int progress = -1;  // ms; -1: none since its accept
  State state = State::open;
};

// Every place taken by `holders` (ids 1, 2, ... in this order), a newcomer
// from `newcomer` at kNow: the one closed for it, 0 when it is refused.
std::uint64_t closed_for_newcomer(const std::vector<Holder>& holders, const char* newcomer) {
  FrontAccounting accounting(holders.size(), 0);
  Clients clients(accounting);
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const Holder& h = holders[i];
    const std::uint64_t id = i + 1;
    EXPECT_TRUE(clients.connect(h.from, h.accepted).admitted);
    if (h.progress >= 0) clients.progress(id, h.progress);
    if (h.state == State::with_worker) {
      EXPECT_TRUE(accounting.to_worker(id));
    }
    if (h.state == State::waiting) accounting.set_waiting(id, true);
  }
  const Admission admission = clients.connect(newcomer);
  EXPECT_EQ(admission.admitted, admission.evicted.has_value());
  EXPECT_EQ(accounting.places(), holders.size() + (admission.admitted ? 1 : 0));
  if (!admission.evicted) return 0;
  EXPECT_EQ(admission.evicted->owner, admission.evicted->id % 3);
  return admission.evicted->id;
}

// Whom a newcomer that has sent nothing closes when every place is taken:
// idle connections first, the share holding the most giving first; never a
// connection that made progress in the last 1.5 s or waits on the portal,
// unless its share holds two places more than the newcomer's; refused when
// only such connections are left.
TEST(FrontAccounting, WhomANewcomerClosesWhenEveryPlaceIsTaken) {
  constexpr int kRecent = kNow - 100;  // progress 0.1 s ago
  constexpr int kLongAgo = kNow - 5'000;
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    const char* newcomer;
    std::uint64_t closed;  // 0: refused
  };
  const std::vector<Case> cases = {
      {"IPv4: the address holding the most gives its oldest idle one",
       {{"192.0.2.1", 0},
        {"192.0.2.2", 10},
        {"192.0.2.2", 20},
        {"192.0.2.3", 30},
        {"192.0.2.2", 40}},
       "192.0.2.9",
       2},
      {"IPv6: one /48 from three /64s outweighs two of another /48",
       {{"2001:db8:1:1::1", 0},
        {"2001:db8:2:1::1", 10},
        {"2001:db8:1:2::1", 20},
        {"2001:db8:2:1::2", 30},
        {"2001:db8:1:3::1", 40}},
       "2001:db8:9::1",
       1},
      {"the newcomer's own share, when it holds the most",
       {{"192.0.2.5", 0}, {"192.0.2.1", 10}, {"192.0.2.5", 20}},
       "192.0.2.5",
       1},
      {"idle before making progress, though its share holds fewer",
       {{"192.0.2.1", 0, kRecent},
        {"192.0.2.1", 10, kRecent},
        {"192.0.2.1", 20, kRecent},
        {"192.0.2.2", 30}},
       "192.0.2.9",
       4},
      {"the top share making progress: the idle one longest without it of all",
       {{"192.0.2.1", 0, kRecent},
        {"192.0.2.1", 10, kRecent},
        {"192.0.2.1", 20, kRecent},
        {"192.0.2.2", 30},
        {"192.0.2.2", 40},
        {"192.0.2.3", 25},
        {"192.0.2.4", 50, kLongAgo}},
       "192.0.2.9",
       6},
      {"progress 1.5 s ago is no longer recent",
       {{"192.0.2.1", 0, kNow - 1'400}, {"192.0.2.2", 10, kNow - 1'500}},
       "192.0.2.9",
       2},
      {"silent since its accept, however new, is idle: a flood of newcomers cannot outrank "
       "a device between two parts of its head",
       {{"192.0.2.1", kNow - 100}, {"192.0.2.2", 0, kNow - 1'000}},
       "192.0.2.9",
       1},
      {"every connection made progress lately, one place each: refused",
       {{"192.0.2.1", 0, kNow - 1'000}, {"2001:db8:1::1", 10, kRecent}},
       "192.0.2.9",
       0},
      {"waiting on the portal is not idle, however long: refused",
       {{"192.0.2.1", 0, -1, State::waiting}, {"192.0.2.2", 10, kRecent}},
       "192.0.2.9",
       0},
      {"the idle one beside a long wait on the portal goes",
       {{"192.0.2.1", 0, -1, State::waiting}, {"192.0.2.2", 10}},
       "192.0.2.9",
       2},
      {"a request with a worker is never closed",
       {{"192.0.2.1", 0, -1, State::with_worker}, {"192.0.2.2", 10}},
       "192.0.2.9",
       2},
      {"only requests with a worker: refused",
       {{"192.0.2.1", 0, -1, State::with_worker}, {"192.0.2.1", 10, -1, State::with_worker}},
       "192.0.2.9",
       0},
      {"none idle: a share holding two places more than the newcomer's gives up its oldest",
       {{"192.0.2.1", 0, kRecent}, {"192.0.2.1", 10, kRecent - 50}, {"192.0.2.2", 20, kRecent}},
       "192.0.2.9",
       2},
      {"none idle: the giving share's oldest may be waiting on the portal",
       {{"192.0.2.1", 0, kRecent},
        {"192.0.2.1", 10, -1, State::waiting},
        {"192.0.2.1", 20, kRecent}},
       "192.0.2.9",
       2},
      {"none idle: never its request with a worker",
       {{"192.0.2.1", 0, -1, State::with_worker},
        {"192.0.2.1", 10, kRecent},
        {"192.0.2.1", 20, kRecent - 10}},
       "192.0.2.9",
       3},
      {"none idle: a share holding only one more than the newcomer's keeps its places",
       {{"192.0.2.1", 0, kRecent},
        {"192.0.2.1", 10, kRecent},
        {"192.0.2.1", 20, kRecent},
        {"192.0.2.9", 30, kRecent},
        {"192.0.2.9", 40, kRecent}},
       "192.0.2.9",
       0},
      {"none idle: an IPv6 /48 counts its /64s together",
       {{"2001:db8:1:1::1", 0, kRecent}, {"2001:db8:1:2::1", 10, kRecent - 10}},
       "2001:db8:2::1",
       2},
      {"none idle: a newcomer of the same /48 from another /64 is refused",
       {{"2001:db8:1:1::1", 0, kRecent},
        {"2001:db8:1:2::1", 10, kRecent},
        {"2001:db8:1:3::1", 20, kRecent}},
       "2001:db8:1:4::1",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(closed_for_newcomer(c.holders, c.newcomer), c.closed);
  }
}

// The owners write progress to their atomics alone: the index finds the
// stale keys at its top, re-keys them and looks again, so neither a share's
// place in the order nor a connection's idleness is taken from an old key.
TEST(FrontAccounting, ProgressWrittenSinceListingIsReadBeforeClosing) {
  {
    SCOPED_TRACE("a share's oldest made progress: its next one goes");
    FrontAccounting accounting(5, 0);
    Clients clients(accounting);
    for (const char* from : {"192.0.2.1", "192.0.2.1", "192.0.2.1", "192.0.2.2", "192.0.2.3"})
      ASSERT_TRUE(clients.connect(from, 0).admitted);
    clients.progress(1, kNow - 100);
    clients.progress(2, kNow - 100);
    const Admission admission = clients.connect("192.0.2.9");
    ASSERT_TRUE(admission.evicted);
    EXPECT_EQ(admission.evicted->id, 3u);
  }
  {
    SCOPED_TRACE("shares holding as many: the order follows the re-keyed oldest");
    FrontAccounting accounting(4, 0);
    Clients clients(accounting);
    ASSERT_TRUE(clients.connect("192.0.2.1", 0).admitted);    // 1
    ASSERT_TRUE(clients.connect("192.0.2.1", 300).admitted);  // 2
    ASSERT_TRUE(clients.connect("192.0.2.2", 100).admitted);  // 3
    ASSERT_TRUE(clients.connect("192.0.2.2", 200).admitted);  // 4
    clients.progress(1, 400);                                 // long ago too, but after 3's accept
    const Admission admission = clients.connect("192.0.2.9");
    ASSERT_TRUE(admission.evicted);
    EXPECT_EQ(admission.evicted->id, 3u);
  }
  {
    SCOPED_TRACE("all made progress since listed: refused");
    FrontAccounting accounting(3, 0);
    Clients clients(accounting);
    for (const char* from : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
      ASSERT_TRUE(clients.connect(from, 0).admitted);
    for (std::uint64_t id = 1; id <= 3; ++id) clients.progress(id, kNow - 100);
    const Admission admission = clients.connect("192.0.2.9");
    EXPECT_FALSE(admission.admitted);
    EXPECT_FALSE(admission.evicted);
  }
}

// A connection closed to make room holds its place (and descriptor) until
// its owner has closed it; only so many such closes are on their way at
// once, and past them a newcomer is refused rather than another closed.
TEST(FrontAccounting, APlaceIsCountedUntilItsConnectionIsClosed) {
  FrontAccounting accounting(3, 8, 2);
  Clients clients(accounting);
  for (const char* from : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
    ASSERT_TRUE(clients.connect(from, 0).admitted);
  Admission admission = clients.connect("198.51.100.4");  // 4
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 1u);
  EXPECT_EQ(accounting.places(), 4u);
  EXPECT_EQ(accounting.held_by("192.0.2.1"), 1u);
  // Its exchange is over: it counts against its address no more, and it
  // never goes to a worker.
  EXPECT_EQ(accounting.open_at("192.0.2.1"), 0u);
  EXPECT_FALSE(accounting.to_worker(1));

  admission = clients.connect("198.51.100.5");  // 5
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 2u);
  EXPECT_EQ(accounting.places(), 5u);

  // Two closes on their way: connection 3 is idle, yet stays.
  admission = clients.connect("198.51.100.6");  // 6
  EXPECT_FALSE(admission.admitted);
  EXPECT_FALSE(admission.evicted);
  EXPECT_EQ(accounting.places(), 5u);

  accounting.release(1);
  EXPECT_EQ(accounting.places(), 4u);
  EXPECT_EQ(accounting.held_by("192.0.2.1"), 0u);
  admission = clients.connect("198.51.100.7");  // 7
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 3u);
  EXPECT_EQ(accounting.places(), 5u);

  // Closed by its owner for its own reasons first (the message comes
  // after): the same.
  accounting.release(2);
  accounting.release(3);
  accounting.release(3);
  EXPECT_EQ(accounting.places(), 3u);
  // Places free: a newcomer closes nobody, whatever the others do.
  accounting.release(4);
  admission = clients.connect("198.51.100.8");
  EXPECT_TRUE(admission.admitted);
  EXPECT_FALSE(admission.evicted);
}

// With its answer back, a request's connection may be closed again.
TEST(FrontAccounting, ARequestIsClosableAgainOnceItsAnswerIsBack) {
  FrontAccounting accounting(2, 0);
  Clients clients(accounting);
  ASSERT_TRUE(clients.connect("192.0.2.1", 0).admitted);
  ASSERT_TRUE(clients.connect("192.0.2.2", 10).admitted);
  clients.progress(2, kNow - 100);
  ASSERT_TRUE(accounting.to_worker(1));
  EXPECT_FALSE(clients.connect("192.0.2.9").admitted);
  accounting.from_worker(1);
  const Admission admission = clients.connect("192.0.2.9");
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 1u);
}

// A connection over its address's cap is refused before room is made: it
// closes nobody else's. The cap is per /64; the share per /48.
TEST(FrontAccounting, AConnectionOverItsCapClosesNobodyElses) {
  FrontAccounting accounting(3, 2);
  Clients clients(accounting);
  ASSERT_TRUE(clients.connect("2001:db8:1:1::1", 0).admitted);
  ASSERT_TRUE(clients.connect("2001:db8:1:1::2", 10).admitted);
  ASSERT_TRUE(clients.connect("192.0.2.1", 20).admitted);
  const Admission over = clients.connect("2001:db8:1:1::3");
  EXPECT_FALSE(over.admitted);
  EXPECT_FALSE(over.evicted);
  EXPECT_EQ(accounting.places(), 3u);
  // Another /64 of the same /48 is within its own cap, and the /48 holding
  // the most gives room for it.
  const Admission other = clients.connect("2001:db8:1:2::1");
  ASSERT_TRUE(other.admitted);
  ASSERT_TRUE(other.evicted);
  EXPECT_EQ(other.evicted->id, 1u);
}

// An exchange counts against its address until its answer is written; its
// place is held until the connection closes.
TEST(FrontAccounting, AnExchangeCountsUntilItsAnswerIsWritten) {
  FrontAccounting accounting(10, 1);
  Clients clients(accounting);
  ASSERT_TRUE(clients.connect("192.0.2.1").admitted);
  ASSERT_TRUE(accounting.to_worker(1));
  accounting.from_worker(1);  // the answer is back, not yet written
  EXPECT_FALSE(clients.connect("192.0.2.1").admitted);
  accounting.answered(1);
  EXPECT_EQ(accounting.open_at("192.0.2.1"), 0u);
  EXPECT_EQ(accounting.held_by("192.0.2.1"), 1u);
  EXPECT_TRUE(clients.connect("192.0.2.1").admitted);
  accounting.release(1);
  EXPECT_EQ(accounting.held_by("192.0.2.1"), 1u);
  EXPECT_EQ(accounting.places(), 1u);
}

}  // namespace
}  // namespace tandrel::portal
