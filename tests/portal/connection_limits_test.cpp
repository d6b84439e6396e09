// What the portal does with clients that send bodies in other framings than
// a declared length, heads a proxy could read otherwise, more than one
// request at once, that are slow with their head or body, that open many
// connections from one address, or that are still sending at a stop.

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "portal/front/place_index.hpp"
#include "portal/store/portal_db.hpp"
#include "running_portal.hpp"
#include "support/raw_connection.hpp"

namespace tandrel::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::tandrel::test::RawConnection;
using test_support::options_in;
using test_support::RunningPortal;

const std::string kCheckin =
    R"({"enrolment_id":"td_one","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

std::string checkin_of(const std::string& enrolment) {
  return R"({"enrolment_id":")" + enrolment +
         R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `body` in chunks of 64 KiB.
std::string chunked(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
    const std::string part = body.substr(at, 64 * 1024);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The status of an answer ("HTTP/1.1 411 ..." gives 411), 0 for none.
int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.")) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::size_t stored_uploads(const std::filesystem::path& data_dir) {
  auto db = PortalDb::open(data_dir);
  EXPECT_TRUE(db);
  if (!db) return 0;
  std::size_t rows = 0;
  EXPECT_TRUE((*db)->each_device([&](const DeviceRow&) { ++rows; }));
  EXPECT_TRUE((*db)->each_evidence(std::nullopt, [&](const EvidenceRow&) { ++rows; }));
  return rows;
}

// Each body would be a valid check-in once read whole (or inflated): each is
// refused from its head, before any of it is read, and nothing is stored.
TEST(PortalConnections, BodiesWithoutADeclaredLengthWithinTheCapAreRefused) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  // Still a valid check-in: JSON allows any amount of white space.
  const std::string two_mib = kCheckin + std::string(std::size_t{2} << 20, ' ');
  const std::string zipped = gzipped(kCheckin);
  const std::string post = "POST /api/checkin HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked, 2 MiB", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(two_mib), 411},
      {"small and chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kCheckin), 411},
      {"no length, 2 MiB", post + "\r\n" + two_mib, 411},
      {"HTTP/1.0 without a length", "POST /api/checkin HTTP/1.0\r\n\r\n" + kCheckin, 411},
      {"gzip",
       post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) +
           "\r\n\r\n" + zipped,
       415},
      {"declared length over the cap",
       post + "Content-Length: " + std::to_string(two_mib.size()) + "\r\n\r\n" + two_mib, 413},
      {"over the cap, asking first",
       post + "Expect: 100-continue\r\nContent-Length: " + std::to_string(two_mib.size()) +
           "\r\n\r\n",
       413},
      {"two lengths", post + "Content-Length: 2\r\nContent-Length: 90\r\n\r\n" + kCheckin, 400},
      {"a length that is not a number", post + "Content-Length: -1\r\n\r\n" + kCheckin, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(portal.port());
    ASSERT_TRUE(client.connected());
    // The portal may close while the rest is still on its way.
    if (client.send_text(c.request)) client.end_sending();
    const std::string answer = client.receive_all(5s);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    EXPECT_TRUE(client.closed());
  }
  EXPECT_EQ(stored_uploads(options.data_dir), 0u);

  // The same check-in with its length declared is taken.
  httplib::Client client("127.0.0.1", portal.port());
  auto res = client.Post("/api/checkin", kCheckin, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(stored_uploads(options.data_dir), 1u);
}

// A head that trickles in is cut off at the head's deadline, far sooner than
// the whole exchange's; a head sent at once may have its body come later.
TEST(PortalConnections, TheHeadHasADeadlineOfItsOwn) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.head_deadline = 300ms;
  options.limits.deadline = 10s;
  RunningPortal portal(options);

  RawConnection slow(portal.port());
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  std::atomic<bool> done = false;
  std::thread drip([&] {
    const std::string head = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\nX-Pad: aaaaaaaaaaaaaa";
    for (std::size_t i = 0; i < head.size() && !done; ++i) {
      if (!slow.send_text(head.substr(i, 1))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_EQ(slow.receive_all(5s), "");
  EXPECT_TRUE(slow.closed());
  EXPECT_LT(Clock::now() - start, 2s);
  done = true;
  drip.join();

  RawConnection late_body(portal.port());
  ASSERT_TRUE(late_body.connected());
  ASSERT_TRUE(late_body.send_text("POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                  std::to_string(kCheckin.size()) + "\r\n\r\n"));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(late_body.send_text(kCheckin));
  EXPECT_EQ(status_of(late_body.receive_all(5s)), 204);
}

// Past the cap, an address's further connections are closed at accept, while
// other addresses are served; a connection closed frees its place.
TEST(PortalConnections, OneAddressHasOnlyAFewConnectionsAtOnce) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.per_address = 2;
  // The held connections outlast the wait below.
  options.limits.head_deadline = 120s;
  RunningPortal portal(options);
  const std::string get = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n";

  auto held = std::vector<std::unique_ptr<RawConnection>>();
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawConnection>(portal.port()));
    ASSERT_TRUE(held.back()->connected());
  }
  // A third is closed unanswered once the portal has accepted both (on a
  // busy machine, a while after they connected): until then it is served.
  // Front threads accept side by side, so a third may also be taken before
  // a held one, which is then the one refused: it is opened again.
  bool refused = false;
  const auto give_up = Clock::now() + 60s;
  while (!refused && Clock::now() < give_up) {
    for (auto& h : held) {
      h->receive_all(1ms);
      if (h->closed()) h = std::make_unique<RawConnection>(portal.port());
      ASSERT_TRUE(h->connected());
    }
    RawConnection third(portal.port());
    ASSERT_TRUE(third.connected());
    third.send_text(get);
    const std::string answer = third.receive_all(10s);
    refused = answer.empty() && third.closed();
    if (!refused) {
      ASSERT_EQ(status_of(answer), 200) << answer;
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(refused);

  RawConnection other(portal.port(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send_text(get));
  EXPECT_EQ(status_of(other.receive_all(5s)), 200);

  held.clear();
  int status = 0;
  for (int attempt = 0; attempt < 50 && status == 0; ++attempt) {
    RawConnection again(portal.port());
    again.send_text(get);
    status = status_of(again.receive_all(2s));
    if (status == 0) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

// With every place taken by connections that send nothing, a new client is
// still served: the one that has waited longest for its head makes room.
TEST(PortalConnections, SilentConnectionsMakeRoomWhenEveryPlaceIsTaken) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.backlog = 4;
  RunningPortal portal(options);
  // Its front threads are taking connections: each silent one is accepted
  // as it comes, not in a burst once they start.
  ASSERT_EQ(portal.get("/api/config/acme"), 200);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    silent.push_back(std::make_unique<RawConnection>(portal.port(), from));
    ASSERT_TRUE(silent.back()->connected());
    // Front threads accept side by side: apart in time, the first is
    // plainly the one that has waited longest.
    std::this_thread::sleep_for(30ms);
  }
  // Only silent for longer than this is a connection idle: the rule's own
  // time, not a wait for the portal. Until the portal counts the first one
  // idle (it may have accepted it late on a busy machine), a newcomer is
  // refused; the client tries again.
  std::this_thread::sleep_for(kRecentProgress + 100ms);
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = portal.get("/api/config/acme");
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(silent.front()->receive_all(1s), "");
  EXPECT_TRUE(silent.front()->closed());
}

// Closed connections among `connections`, waiting until there are `want`
// of them (or 10 s have passed).
std::size_t wait_closed(std::vector<std::unique_ptr<RawConnection>>& connections,
                        std::size_t want) {
  const auto end = Clock::now() + 10s;
  std::size_t closed = 0;
  do {
    closed = 0;
    for (auto& c : connections) {
      if (!c->closed()) c->receive_all(10ms);
      closed += c->closed() ? 1 : 0;
    }
  } while (closed < want && Clock::now() < end);
  return closed;
}

// With every place held by idle connections, one address each, and
// newcomers replacing them, a device that sends its head in two parts keeps
// its place between them: it made progress lately, so the newcomers that
// send nothing close the idle ones and then each other, never the device.
TEST(PortalConnections, ADeviceBetweenTheTwoPartsOfItsHeadKeepsItsPlace) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.backlog = 6;
  options.limits.head_deadline = 30s;
  options.limits.idle = 30s;
  // One front thread: the device's first part is read within the few
  // accepts it takes at a time, before the five idle ones are all gone.
  options.limits.front_threads = 1;
  RunningPortal portal(options);
  ASSERT_EQ(portal.get("/api/config/acme"), 200);  // taking connections
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 1; i <= 5; ++i) {
    const std::string from = "127.0.1." + std::to_string(i);
    idle.push_back(std::make_unique<RawConnection>(portal.port(), from.c_str()));
    ASSERT_TRUE(idle.back()->connected());
  }
  RawConnection device(portal.port(), "127.0.0.2");
  ASSERT_TRUE(device.connected());
  const std::string get = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(device.send_text(get.substr(0, 20)));

  // Newcomers that send nothing, each closing the connection silent the
  // longest: first the five, then one another, never the device.
  std::vector<std::unique_ptr<RawConnection>> newcomers;
  for (int i = 1; i <= 15; ++i) {
    const std::string from = "127.0.2." + std::to_string(i);
    newcomers.push_back(std::make_unique<RawConnection>(portal.port(), from.c_str()));
    ASSERT_TRUE(newcomers.back()->connected());
  }
  EXPECT_EQ(wait_closed(idle, idle.size()), idle.size());
  EXPECT_EQ(wait_closed(newcomers, 10), 10u);
  ASSERT_TRUE(device.send_text(get.substr(20)));
  EXPECT_EQ(status_of(device.receive_all(10s)), 200);
}

// With every place taken and nobody idle, the client holding the most gives
// one up, even connections that have sent their whole head and are sending
// a body; the single connection of another client, between two parts of its
// head, stays, though it is the oldest.
TEST(PortalConnections, TheClientHoldingTheMostPlacesMakesRoom) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.backlog = 4;
  options.limits.head_deadline = 10s;
  RunningPortal portal(options);
  RawConnection lone(portal.port(), "127.0.0.3");
  ASSERT_TRUE(lone.connected());
  ASSERT_TRUE(lone.send_text("GET /api/con"));
  std::this_thread::sleep_for(50ms);
  std::vector<std::unique_ptr<RawConnection>> greedy;
  for (int i = 0; i < 3; ++i) {
    greedy.push_back(std::make_unique<RawConnection>(portal.port(), "127.0.0.2"));
    ASSERT_TRUE(greedy.back()->connected());
    ASSERT_TRUE(greedy.back()->send_text(
        "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{"));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(portal.get("/api/config/acme"), 200);
  int closed = 0;
  for (auto& g : greedy) {
    g->receive_all(300ms);
    closed += g->closed() ? 1 : 0;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(lone.receive_all(300ms), "");
  EXPECT_FALSE(lone.closed());
}

// The memory for heads is shared out by bytes: clients that already hold
// some take only seven eighths of it together (the connection that asks for
// more is closed), so another client's first request finds room at once;
// when even that is taken, the client holding the most gives up one of its
// connections for the next.
TEST(PortalConnections, HeadsFillingTheMemoryMakeRoomForAnotherClient) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  // Heads of about 60 KB: eight of them fill it.
  options.limits.held_budget = 8 * 64 * 1024;
  options.limits.head_deadline = 20s;
  options.limits.idle = 20s;
  RunningPortal portal(options);
  std::string fields;
  for (int i = 0; i < 8; ++i)
    fields += "X-Pad-" + std::to_string(i) + ": " + std::string(7400, 'a') + "\r\n";
  const std::string unfinished = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n" + fields;
  std::vector<std::unique_ptr<RawConnection>> greedy;
  for (int i = 0; i < 8; ++i) {
    greedy.push_back(std::make_unique<RawConnection>(portal.port(), "127.0.0.2"));
    ASSERT_TRUE(greedy.back()->connected());
    // Those past seven eighths may be closed while they send.
    greedy.back()->send_text(unfinished);
  }
  const std::size_t refused = wait_closed(greedy, 1);
  ASSERT_GE(refused, 1u);
  // Two other clients' heads as large, side by side, are both read: in the
  // room kept for newcomers, and in what the client holding the most gives
  // up when that is not enough (which of the two, the sizes of the steps
  // decide; byte_budget_test has the exact rules).
  RawConnection first(portal.port(), "127.0.0.4");
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send_text(unfinished));
  RawConnection second(portal.port(), "127.0.0.5");
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.send_text(unfinished));
  for (RawConnection* other : {&first, &second}) {
    ASSERT_TRUE(other->send_text("\r\n"));
    EXPECT_EQ(status_of(other->receive_all(10s)), 200);
  }
}

// Hosts whose large bodies fill the budget leave room for another's first
// one: it is read at once (its "100 Continue" comes without waiting for
// theirs to end), and the host holding the most gives up a body for it.
TEST(PortalConnections, AFirstBodyIsReadAtOnceWhileOthersFillTheBudget) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.body_budget = std::size_t{1} << 20;
  options.limits.body_deadline = 60s;
  options.limits.idle = 60s;
  RunningPortal portal(options);
  const auto head = [](std::size_t length) {
    return "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           "Expect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  // Eight hosts, one body of 120,000 bytes each: the budget is full.
  std::vector<std::unique_ptr<RawConnection>> hosts;
  for (int i = 2; i < 10; ++i) {
    const std::string from = "127.0.0." + std::to_string(i);
    hosts.push_back(std::make_unique<RawConnection>(portal.port(), from.c_str()));
    ASSERT_TRUE(hosts.back()->connected());
    ASSERT_TRUE(hosts.back()->send_text(head(120000)));
    ASSERT_TRUE(hosts.back()->receive(5s).starts_with("HTTP/1.1 100 Continue"));
  }
  RawConnection device(portal.port(), "127.0.0.20");
  ASSERT_TRUE(device.connected());
  ASSERT_TRUE(device.send_text(head(100000)));
  ASSERT_TRUE(device.receive(5s).starts_with("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(device.send_text(std::string(100000, ' ')));
  EXPECT_NE(status_of(device.receive_all(5s)), 0);
  EXPECT_EQ(wait_closed(hosts, 1), 1u);
}

// An answer counts against its address until it is written whole: a client
// that does not read a large one cannot open more exchanges past its cap.
TEST(PortalConnections, AnAnswerCountsAgainstItsAddressUntilWritten) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.per_address = 1;
  // Larger than what the kernel buffers between the two ends take.
  const std::string large = R"({"payload":")" + std::string(std::size_t{7} << 20, 'x') + R"("})";
  test::write_file(options.data_dir / "config" / "acme.json", large);
  RunningPortal portal(options);
  const std::string get = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n";

  RawConnection reader(portal.port(), "127.0.0.2");
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(reader.send_text(get));
  std::this_thread::sleep_for(300ms);  // its answer is as far out as it goes
  RawConnection second(portal.port(), "127.0.0.2");
  ASSERT_TRUE(second.connected());
  second.send_text(get);
  EXPECT_EQ(status_of(second.receive_all(1s)), 0);
  EXPECT_TRUE(second.closed());

  const std::string answer = reader.receive_all(10s);
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_TRUE(answer.ends_with(large));
  int status = 0;
  for (int attempt = 0; attempt < 50 && status == 0; ++attempt) {
    RawConnection again(portal.port(), "127.0.0.2");
    again.send_text(get);
    status = status_of(again.receive_all(10s));
  }
  EXPECT_EQ(status, 200);
}

// Every refused head has its log line with the client's address, the
// status and why, and the client is told why too: those the front refuses
// and those the HTTP library does.
TEST(PortalConnections, EveryRefusedHeadIsLoggedWithTheClientAndWhy) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  struct Case {
    const char* name;
    std::string head;
    int status;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a line without a colon", "GET /api/config/acme HTTP/1.1\r\nHost x\r\n\r\n", 400,
       "a header line without a colon"},
      {"a head over its cap",
       "GET /api/config/acme HTTP/1.1\r\n" + std::string(70 * 1024, 'a') + ": b\r\n\r\n", 431,
       "the request head is too large"},
      // The HTTP library's own refusals.
      {"a header line over 8 KiB",
       "GET /api/config/acme HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", 400,
       "a header line of 9010 bytes, over the limit of 8192"},
      {"a request line over 8 KiB",
       "GET /api/config/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       "a request line of 9027 bytes, over the limit of 8192"},
      {"an unknown method", "BREW /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "a request line that is not a known method, a target and HTTP/1.0 or HTTP/1.1"},
      {"an unknown version", "GET /api/config/acme HTTP/3.0\r\nHost: x\r\n\r\n", 400,
       "a request line that is not a known method, a target and HTTP/1.0 or HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(portal.port(), "127.0.0.3");
    ASSERT_TRUE(client.connected());
    if (client.send_text(c.head)) client.end_sending();
    const std::string answer = client.receive_all(5s);
    EXPECT_EQ(status_of(answer), c.status);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.why + "\n")) << answer.substr(0, 300);
  }
  const std::string log = portal.stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ending = " " + std::to_string(c.status) + " " + c.why;
    bool named = false;
    std::size_t at = 0;
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = log.substr(at, end - at);
      if (line.find(" 127.0.0.3 ") != std::string::npos && line.ends_with(ending)) named = true;
    }
    EXPECT_TRUE(named) << log;
  }
}

// A connection is closed at its deadline counted from accept, whatever it
// waits for, and a silent one never takes the only worker.
TEST(PortalConnections, AWaitingConnectionExpires) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.workers = 1;
  options.limits.deadline = 1s;
  options.limits.head_deadline = 5s;
  options.limits.per_address = 2;
  RunningPortal portal(options);

  RawConnection holder(portal.port());  // silent
  ASSERT_TRUE(holder.connected());
  std::this_thread::sleep_for(50ms);
  RawConnection waiting(portal.port());
  ASSERT_TRUE(waiting.connected());
  const auto start = Clock::now();
  EXPECT_EQ(waiting.receive_all(5s), "");
  EXPECT_TRUE(waiting.closed());
  // Served from when the worker came free, it would stay open until 2 s.
  EXPECT_LT(Clock::now() - start, 1600ms);

  // Both places of the address are free again, once the holder's own
  // deadline has closed it too (another front thread may own it, and sweep
  // a little later).
  EXPECT_EQ(holder.receive_all(5s), "");
  EXPECT_TRUE(holder.closed());
  httplib::Client client("127.0.0.1", portal.port());
  auto res = client.Get("/api/config/acme");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Heads that a proxy in front could frame otherwise are refused whole, each
// with a body that would be a valid check-in: 400, nothing stored.
TEST(PortalConnections, HeadsThatCouldBeReadOtherwiseAreRefused) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  const std::string length = "Content-Length: " + std::to_string(kCheckin.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string fields;  // between the request line and the blank line
  };
  const std::vector<Case> cases = {
      {"white space before a colon", "Transfer-Encoding : chunked\r\n" + length},
      {"a tab before a colon", "X-Note\t: a\r\n" + length},
      {"a folded line", length + "X-Note: a\r\n b\r\n"},
      {"a NUL in a value", length + std::string("X-Note: a\0b\r\n", 13)},
      {"a bare CR in a value", length + "X-Note: a\rb\r\n"},
      {"a bare CR ending a line", length + "X-Note: a\r"},
      {"a line without a colon", length + "X-Note a\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(portal.port());
    ASSERT_TRUE(client.connected());
    if (client.send_text("POST /api/checkin HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" +
                         kCheckin)) {
      client.end_sending();
    }
    const std::string answer = client.receive_all(5s);
    EXPECT_EQ(status_of(answer), 400) << answer.substr(0, 200);
    EXPECT_TRUE(client.closed());
  }
  const std::string log = portal.stop();
  EXPECT_EQ(log.find("POST /api/checkin 204"), std::string::npos);
  // Each refusal has its line, though its head was never read as a request.
  std::size_t refusals = 0;
  for (auto at = log.find(" 127.0.0.1 - - 400 "); at != std::string::npos;
       at = log.find(" 127.0.0.1 - - 400 ", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, cases.size()) << log;
  EXPECT_EQ(stored_uploads(options.data_dir), 0u);
}

// Lines may end in a bare LF: the head ends where its blank line is, so a
// body within the cap is never taken for more head, whatever its size.
TEST(PortalConnections, LinesEndingInABareLineFeedFrameTheBodyAsCrlfDoes) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  // Still a valid check-in: JSON allows any amount of white space.
  const std::string large = kCheckin + std::string(100 * 1024, ' ');
  const std::string huge = kCheckin + std::string(900 * 1024, ' ');
  auto head = [](const std::string& body, const char* ending, const char* last_ending) {
    return std::string("POST /api/checkin HTTP/1.1") + ending + "Host: x" + ending +
           "Content-Length: " + std::to_string(body.size()) + last_ending + "\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"100 KiB, the last header line ending in LF", head(large, "\r\n", "\n") + large},
      {"900 KiB, the last header line ending in LF", head(huge, "\r\n", "\n") + huge},
      {"every line ending in LF", head(kCheckin, "\n", "\n") + kCheckin},
      {"100 KiB with CRLF", head(large, "\r\n", "\r\n") + large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(portal.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(c.request));
    const std::string answer = client.receive_all(5s);
    EXPECT_EQ(status_of(answer), 204) << answer.substr(0, 200);
  }
}

// A connection stops counting against its address once it is answered:
// clients that open one connection after another, within the cap, are never
// closed unanswered.
TEST(PortalConnections, BackToBackConnectionsFromOneAddressAreAllServed) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  ASSERT_EQ(options.limits.per_address, 8u);
  RunningPortal portal(options);
  constexpr int kClients = 4;
  constexpr int kEach = 100;
  std::atomic<int> failed = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) {
        if (portal.post("/api/checkin", kCheckin) != 204) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed, 0);
}

// Bytes past a request (a second request in the same write, a body the GET
// did not declare) are not read, yet the answer reaches the client: the
// portal drains them before it closes rather than resetting the connection.
TEST(PortalConnections, ARequestFollowedByUnreadBytesIsStillAnswered) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  const std::string get = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(kCheckin.size()) + "\r\n\r\n" + kCheckin;
  struct Case {
    const char* name;
    std::string sent;
    int status;
  };
  const std::vector<Case> cases = {
      {"two requests in one write", get + get, 200},
      {"a check-in and a GET in one write", post + get, 204},
      {"a GET with an undeclared body", get + std::string(256 * 1024, 'x'), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(portal.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(c.sent));
    const std::string answer = client.receive_all(5s);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    if (c.status == 200) {
      EXPECT_TRUE(answer.ends_with(R"({"payload":"{}"})")) << answer;
    }
    EXPECT_TRUE(client.closed());
  }
}

// A stop ends within 2 s whatever the clients do: connections still
// sending their bodies are closed at once, and every upload acknowledged
// before is stored.
TEST(PortalConnections, AStopEndsPromptlyWithBodiesStillDripping) {
  test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  std::vector<std::unique_ptr<RawConnection>> drippers;
  for (int i = 0; i < 8; ++i) {
    drippers.push_back(std::make_unique<RawConnection>(portal.port(), "127.0.0.2"));
    ASSERT_TRUE(drippers.back()->connected());
    ASSERT_TRUE(drippers.back()->send_text(
        "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"));
  }
  std::atomic<bool> done = false;
  std::thread drip([&] {
    while (!done) {
      for (auto& d : drippers) (void)d->send_text("a");
      std::this_thread::sleep_for(100ms);
    }
  });
  std::mutex acknowledged_mutex;
  std::set<std::string> acknowledged;
  std::thread device([&, port = portal.port()] {
    for (int n = 0; !done; ++n) {
      const std::string enrolment = "td_" + std::to_string(n);
      httplib::Client client("127.0.0.1", port);
      auto res = client.Post("/api/checkin", checkin_of(enrolment), "application/json");
      if (res && res->status == 204) {
        std::lock_guard lock(acknowledged_mutex);
        acknowledged.insert(enrolment);
      }
    }
  });
  // Uploads under way when the stop comes.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(acknowledged_mutex);
      if (acknowledged.size() >= 3) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto start = Clock::now();
  portal.stop();
  const auto took = Clock::now() - start;
  done = true;
  device.join();
  drip.join();
  EXPECT_LT(took, 2s);

  EXPECT_FALSE(acknowledged.empty());
  auto db = PortalDb::open(options.data_dir);
  ASSERT_TRUE(db);
  std::set<std::string> stored;
  ASSERT_TRUE(
      (*db)->each_device([&](const DeviceRow& row) { stored.insert(row.last.enrolment_id); }));
  for (const std::string& enrolment : acknowledged)
    EXPECT_TRUE(stored.contains(enrolment)) << enrolment;
}

}  // namespace
}  // namespace tandrel::portal
