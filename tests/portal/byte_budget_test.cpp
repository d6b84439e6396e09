// Who gives up memory for whom: held bytes by the share holding the most,
// never a request with a worker, the claimer itself when nobody holds more;
// large bodies with room for a share's first one; and every byte back.
#include "portal/front/byte_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "portal/front/client_address.hpp"
#include "support/socket_address.hpp"

namespace tandrel::portal {
namespace {

using test::address_of;
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Connections with ids 1, 2, ... from given addresses.
class Clients {
 public:
  explicit Clients(ByteBudget& budget) : budget_(budget) {}

  std::uint64_t connect(const char* from) {
    const std::uint64_t id = shares_.size() + 1;
    shares_[id] = client_share_key(address_of(from));
    budget_.open({id, id % 3}, shares_[id]);
    return id;
  }
  const std::string& share_of(std::uint64_t id) { return shares_.at(id); }

 private:
  ByteBudget& budget_;
  std::map<std::uint64_t, std::string> shares_;
};

std::set<std::uint64_t> ids_of(const std::vector<ConnectionRef>& refs) {
  std::set<std::uint64_t> ids;
  for (const ConnectionRef& ref : refs) {
    EXPECT_EQ(ref.owner, ref.id % 3);
    ids.insert(ref.id);
  }
  return ids;
}

// Units of a KiB against a budget of 100: who holds what, who claims how
// much more, and whom that closes.
TEST(ByteBudget, HeldRoomIsMadeByTheShareHoldingTheMost) {
  struct Holder {
    const char* from;
    std::size_t held;
    bool with_worker = false;
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;  // ids 1, 2, ...
    const char* claimer;          // a new connection from here
    std::size_t claim;
    bool granted;
    std::set<std::uint64_t> evicted;
  };
  const std::vector<Case> cases = {
      {"the share holding the most gives up its largest connection",
       {{"192.0.2.1", 40}, {"192.0.2.1", 20}, {"192.0.2.2", 10}},
       "192.0.2.9",
       40,
       true,
       {1}},
      {"never a connection with a worker",
       {{"192.0.2.1", 40, true}, {"192.0.2.1", 20}, {"192.0.2.2", 10}},
       "192.0.2.9",
       40,
       true,
       {2}},
      {"as many connections as it takes",
       {{"192.0.2.1", 20}, {"192.0.2.1", 20}, {"192.0.2.1", 20}, {"192.0.2.1", 20}},
       "192.0.2.9",
       50,
       true,
       {3, 4}},
      {"an IPv6 /48 is one share, however many /64s",
       {{"2001:db8:1:1::1", 30}, {"2001:db8:1:2::1", 30}, {"2001:db8:2::1", 35}},
       "2001:db8:3::1",
       30,
       true,
       {2}},
      {"the claimer is refused when no share would hold more than its own",
       {{"192.0.2.1", 50}, {"192.0.2.2", 45}},
       "192.0.2.2",
       10,
       false,
       {}},
      {"even shares do not close each other's connections",
       {{"192.0.2.1", 50}, {"192.0.2.2", 50}},
       "192.0.2.2",
       1,
       false,
       {}},
      {"the claimer's own share never gives way to it",
       {{"192.0.2.1", 60}, {"192.0.2.2", 30}},
       "192.0.2.1",
       20,
       false,
       {}},
      {"a share's first connection may take the last eighth, kept for it",
       {{"192.0.2.1", 40}, {"192.0.2.2", 40}},
       "192.0.2.9",
       15,
       true,
       {}},
      {"shares already holding some stop at seven eighths together",
       {{"192.0.2.1", 40}, {"192.0.2.2", 40}},
       "192.0.2.2",
       10,
       false,
       {}},
      {"nobody but requests with a worker to close",
       {{"192.0.2.1", 90, true}},
       "192.0.2.9",
       20,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBudget budget(100 * kKiB, 32 * kMiB);
    Clients clients(budget);
    std::size_t before = 0;
    for (const Holder& h : c.holders) {
      const std::uint64_t id = clients.connect(h.from);
      ASSERT_TRUE(budget.hold(id, h.held * kKiB).granted);
      if (h.with_worker) {
        ASSERT_TRUE(budget.to_worker(id));
      }
      before += h.held * kKiB;
    }
    const std::uint64_t claimer = clients.connect(c.claimer);
    const Claim claim = budget.hold(claimer, c.claim * kKiB);
    EXPECT_EQ(claim.granted, c.granted);
    EXPECT_EQ(ids_of(claim.evicted), c.evicted);
    // Given-up connections keep their bytes until their owners close them;
    // a refused claim adds nothing.
    EXPECT_EQ(budget.held_bytes(), before + (c.granted ? c.claim * kKiB : 0));
    for (const std::uint64_t gone : c.evicted) {
      EXPECT_FALSE(budget.hold(gone, 1).granted);
      EXPECT_FALSE(budget.to_worker(gone));
      budget.release(gone);
    }
    EXPECT_LE(budget.held_bytes(), 100 * kKiB);
  }
}

// Every byte comes back: shrinking claims, answers back from a worker,
// closes (given up or not); shares holding nothing are forgotten.
TEST(ByteBudget, ReleaseIsExact) {
  ByteBudget budget(100 * kKiB, 4 * kMiB);
  Clients clients(budget);
  const std::uint64_t a = clients.connect("192.0.2.1");
  const std::uint64_t b = clients.connect("192.0.2.1");
  const std::uint64_t c = clients.connect("2001:db8:1::1");
  ASSERT_TRUE(budget.hold(a, 48 * kKiB).granted);
  ASSERT_TRUE(budget.hold(b, 32 * kKiB).granted);
  ASSERT_TRUE(budget.hold(b, 16 * kKiB).granted);  // smaller again
  EXPECT_EQ(budget.held_by_connection(b), 16 * kKiB);
  EXPECT_EQ(budget.held_by_share("192.0.2.1"), 64 * kKiB);
  ASSERT_TRUE(budget.reserve_body(c, 2 * kMiB).granted);
  ASSERT_TRUE(budget.hold(c, 4 * kKiB).granted);
  ASSERT_TRUE(budget.to_worker(c));
  // c's share gives up nothing while its request is with a worker.
  const std::uint64_t d = clients.connect("192.0.2.7");
  const Claim claim = budget.hold(d, 60 * kKiB);
  ASSERT_TRUE(claim.granted);
  EXPECT_EQ(ids_of(claim.evicted), std::set<std::uint64_t>{a});
  EXPECT_EQ(budget.held_by_share("192.0.2.1"), 16 * kKiB);

  EXPECT_TRUE(budget.from_worker(c).empty());
  EXPECT_EQ(budget.held_by_connection(c), 0u);
  EXPECT_EQ(budget.body_bytes(), 0u);
  for (const std::uint64_t id : {a, b, c, d}) budget.release(id);
  budget.release(a);  // twice: nothing more
  EXPECT_EQ(budget.held_bytes(), 0u);
  EXPECT_EQ(budget.body_bytes(), 0u);
  EXPECT_EQ(budget.connections(), 0u);
  EXPECT_EQ(budget.held_by_share("192.0.2.1"), 0u);

  // With everything back, the whole budget is there again.
  const std::uint64_t e = clients.connect("192.0.2.8");
  EXPECT_TRUE(budget.hold(e, 100 * kKiB).granted);
}

// Shares already holding a body take at most seven eighths together: with
// eight of them dripping 1 MiB bodies on eight connections each, a ninth
// share's first body is read at once, and so are the next ones' until the
// budget is full; then a newcomer's first body closes a body of the share
// holding the most, while a larger one waits.
TEST(ByteBudget, LargeBodiesLeaveRoomForNewcomers) {
  ByteBudget budget(64 * kMiB, 32 * kMiB);
  Clients clients(budget);
  const std::vector<const char*> hosts = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                          "192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.8"};
  std::vector<std::uint64_t> waiting;
  for (int round = 0; round < 8; ++round) {
    for (const char* host : hosts) {
      const std::uint64_t id = clients.connect(host);
      const Claim body = budget.reserve_body(id, kMiB);
      EXPECT_TRUE(body.evicted.empty());
      if (!body.granted) waiting.push_back(id);
    }
  }
  EXPECT_EQ(budget.body_bytes(), 28 * kMiB);
  EXPECT_EQ(waiting.size(), 64u - 28);
  for (const char* host : hosts) EXPECT_LE(budget.body_by_share(host), 4 * kMiB);

  for (const char* host : {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"}) {
    const Claim first = budget.reserve_body(clients.connect(host), kMiB);
    EXPECT_TRUE(first.granted) << host;
    EXPECT_TRUE(first.evicted.empty());
  }
  EXPECT_EQ(budget.body_bytes(), 32 * kMiB);

  // Full: a first body larger than a newcomer's waits; one of a usual size
  // has a body of the share holding the most closed for it.
  const std::uint64_t big = clients.connect("198.51.100.5");
  const Claim large = budget.reserve_body(big, 2 * kMiB);
  EXPECT_FALSE(large.granted);
  EXPECT_TRUE(large.evicted.empty());
  const std::uint64_t device = clients.connect("198.51.100.6");
  const Claim report = budget.reserve_body(device, 200 * kKiB);
  EXPECT_TRUE(report.granted);
  ASSERT_EQ(report.evicted.size(), 1u);
  EXPECT_EQ(budget.body_by_share(clients.share_of(report.evicted[0].id)), 3 * kMiB);
  // Its bytes count as gone: none of the waiting bodies gets them.
  EXPECT_TRUE(budget.release(report.evicted[0].id).empty());

  // Shares as large as the newcomer's body are not closed for it.
  ByteBudget even(64 * kMiB, 4 * kMiB);
  Clients four(even);
  for (const char* host : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
    ASSERT_TRUE(even.reserve_body(four.connect(host), kMiB).granted);
  }
  const Claim newcomer = even.reserve_body(four.connect("192.0.2.9"), kMiB);
  EXPECT_FALSE(newcomer.granted);
  EXPECT_TRUE(newcomer.evicted.empty());
}

// Bodies that wait get their turn as room comes back, oldest first, within
// their share's part; one body larger than a share's part is still read
// when its share holds none.
TEST(ByteBudget, WaitingBodiesAreHandedOutAsRoomComesBack) {
  ByteBudget budget(64 * kMiB, 32 * kMiB);
  Clients clients(budget);
  std::vector<std::uint64_t> waiting;
  for (const char* host : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"}) {
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t id = clients.connect(host);
      if (!budget.reserve_body(id, kMiB).granted) waiting.push_back(id);
    }
  }
  EXPECT_EQ(budget.body_bytes(), 5 * 4 * kMiB);
  EXPECT_EQ(waiting.size(), 5u * 4);
  // A device's report is read at once.
  EXPECT_TRUE(budget.reserve_body(clients.connect("198.51.100.7"), 200 * kKiB).granted);
  // A body answered frees its share's part for that share's next one.
  ASSERT_TRUE(budget.to_worker(1));
  EXPECT_EQ(ids_of(budget.from_worker(1)), std::set<std::uint64_t>{5});
  // A closed connection gives its part back too; one still waiting that
  // is closed gives nothing and is not handed out.
  EXPECT_TRUE(budget.release(6).empty());
  EXPECT_EQ(ids_of(budget.release(9)), std::set<std::uint64_t>{13});
  EXPECT_EQ(ids_of(budget.release(2)), std::set<std::uint64_t>{7});

  ByteBudget small(64 * kMiB, 8 * kMiB);
  Clients one(small);
  EXPECT_TRUE(small.reserve_body(one.connect("192.0.2.1"), 2 * kMiB).granted);
}

}  // namespace
}  // namespace tandrel::portal
