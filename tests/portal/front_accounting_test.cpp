// Whom the front closes to make room, and what counts against a client and
// for how long.
#include "portal/front/front_accounting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "portal/front/client_address.hpp"
#include "support/socket_address.hpp"

namespace tandrel::portal {
namespace {

using test::address_of;

// Connections from given addresses, each with its time of last progress.
class Clients {
 public:
  explicit Clients(FrontAccounting& accounting) : accounting_(accounting) {}

  // The admission of a new connection from `from` that last made progress
  // at `progress`; its id is the next one (1, 2, ...).
  Admission connect(const char* from, std::int64_t progress = 0) {
    const auto addr = address_of(from);
    progress_.emplace_back(progress);
    const std::uint64_t id = progress_.size();
    return accounting_.admit({.ref = {id, id % 3},
                              .address = client_address_key(addr),
                              .share = client_share_key(addr),
                              .progress = &progress_.back()});
  }

 private:
  FrontAccounting& accounting_;
  std::deque<std::atomic<std::int64_t>> progress_;
};

// With every place taken, the client holding the most gives one up: an IPv4
// address, or an IPv6 /48 however many /64s its connections come from.
TEST(FrontAccounting, TheClientHoldingTheMostPlacesGivesOneUp) {
  struct Case {
    const char* name;
    std::vector<const char*> holders;  // ids 1, 2, ... in this order
    const char* newcomer;
    std::uint64_t evicted;
  };
  const std::vector<Case> cases = {
      {"IPv4: the address with three",
       {"192.0.2.1", "192.0.2.2", "192.0.2.2", "192.0.2.3", "192.0.2.2"},
       "192.0.2.9",
       2},
      {"IPv6: one /48 from three /64s outweighs two of another /48",
       {"2001:db8:1:1::1", "2001:db8:2:1::1", "2001:db8:1:2::1", "2001:db8:2:1::2",
        "2001:db8:1:3::1"},
       "2001:db8:9::1",
       1},
      {"the newcomer's own client, when it holds the most",
       {"192.0.2.5", "192.0.2.1", "192.0.2.5"},
       "192.0.2.5",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrontAccounting accounting(c.holders.size(), 0);
    Clients clients(accounting);
    for (const char* from : c.holders) ASSERT_TRUE(clients.connect(from).admitted);
    const Admission admission = clients.connect(c.newcomer);
    ASSERT_TRUE(admission.admitted);
    ASSERT_TRUE(admission.evicted);
    EXPECT_EQ(admission.evicted->id, c.evicted);
    EXPECT_EQ(admission.evicted->owner, c.evicted % 3);
    EXPECT_EQ(accounting.places(), c.holders.size());
  }
}

// Within the client (and when every client holds one place), the
// connection longest without progress goes: a device making progress is
// kept; a request with a worker is never closed.
TEST(FrontAccounting, TheConnectionLongestWithoutProgressGoesAndNoneWithAWorker) {
  FrontAccounting accounting(4, 0);
  Clients clients(accounting);
  ASSERT_TRUE(clients.connect("192.0.2.1", 50).admitted);  // 1: the device
  ASSERT_TRUE(clients.connect("192.0.2.2", 10).admitted);  // 2: idle longest
  ASSERT_TRUE(clients.connect("192.0.2.3", 20).admitted);  // 3
  ASSERT_TRUE(clients.connect("192.0.2.4", 30).admitted);  // 4
  ASSERT_TRUE(accounting.to_worker(2));
  auto admission = clients.connect("192.0.2.5", 60);  // 5
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 3u);
  // The evicted connection cannot be handed to a worker any more.
  EXPECT_FALSE(accounting.to_worker(3));

  // With its answer back, the request's connection may go again.
  accounting.from_worker(2);
  admission = clients.connect("192.0.2.6", 60);
  ASSERT_TRUE(admission.evicted);
  EXPECT_EQ(admission.evicted->id, 2u);

  // Nobody can make room: the newcomer is refused.
  FrontAccounting busy(1, 0);
  Clients busy_clients(busy);
  ASSERT_TRUE(busy_clients.connect("192.0.2.1").admitted);
  ASSERT_TRUE(busy.to_worker(1));
  admission = busy_clients.connect("192.0.2.2");
  EXPECT_FALSE(admission.admitted);
  EXPECT_FALSE(admission.evicted);
}

// A connection over its address's cap is refused before room is made: it
// closes nobody else's. The cap is per /64; the share per /48.
TEST(FrontAccounting, AConnectionOverItsCapClosesNobodyElses) {
  FrontAccounting accounting(3, 2);
  Clients clients(accounting);
  ASSERT_TRUE(clients.connect("2001:db8:1:1::1").admitted);
  ASSERT_TRUE(clients.connect("2001:db8:1:1::2").admitted);
  ASSERT_TRUE(clients.connect("192.0.2.1").admitted);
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
