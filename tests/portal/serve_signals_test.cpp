// How `tandrel-portal serve` ends on signals: a stop signal (Ctrl+C, a TERM,
// a closed terminal) ends it cleanly with status 0; a second one ends it at
// once, with every answer it gave already in its log; under `nohup` a
// hangup passes by.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>

#include "portal/portal_db.hpp"
#include "portal_process.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using test_support::PortalProcess;
using test_support::ProcessStart;
using namespace std::chrono_literals;

int get_config(const PortalProcess& portal) {
  httplib::Client client("127.0.0.1", portal.port());
  client.set_read_timeout(10, 0);
  auto res = client.Get("/api/config/acme");
  return res ? res->status : -1;
}

TEST(ServeSignals, EachStopSignalEndsAsItShould) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent back to back
    bool ignore_hangup;
    enum { clean, at_once, serving } end;
  };
  const std::vector<Case> cases = {
      {"TERM", {SIGTERM}, false, Case::clean},
      {"INT", {SIGINT}, false, Case::clean},
      {"HUP", {SIGHUP}, false, Case::clean},
      // The first asks for a clean stop; the second ends it at once (with
      // 128 + its number; which of two pending signals comes first is the
      // system's choice).
      {"TERM then INT", {SIGTERM, SIGINT}, false, Case::at_once},
      {"HUP then TERM", {SIGHUP, SIGTERM}, false, Case::at_once},
      {"HUP under nohup", {SIGHUP}, true, Case::serving},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::tandrel::test::TempDir dir;
    fs::create_directories(dir / "data" / "config");
    ::tandrel::test::write_file(dir / "data" / "config" / "acme.json", R"({"payload":"{}"})");
    ProcessStart start;
    start.ignore_hangup = c.ignore_hangup;
    PortalProcess portal(dir / "data", dir / "portal.log", start);
    ASSERT_NE(portal.port(), 0) << portal.log_text();
    ASSERT_EQ(get_config(portal), 200);
    // The answer's line is written as the request ends, not later: a
    // portal ended at once still has it.
    std::this_thread::sleep_for(100ms);
    for (const int number : c.signals) portal.signal(number);
    if (c.end == Case::serving) {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(get_config(portal), 200) << portal.log_text();
      portal.signal(SIGTERM);
    }
    const auto status = portal.wait_end(60s);
    ASSERT_TRUE(status) << "still running: " << portal.log_text();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    const int code = WEXITSTATUS(*status);
    if (c.end == Case::at_once) {
      EXPECT_TRUE(code == 128 + c.signals[0] || code == 128 + c.signals[1]) << code;
    } else {
      EXPECT_EQ(code, 0) << portal.log_text();
    }
    const std::string log = portal.log_text();
    EXPECT_NE(log.find("GET /api/config/acme 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("tandrel-portal: stopped") != std::string::npos, c.end != Case::at_once)
        << log;
  }
}

// Clients still sending their bodies do not hold a stop: they are cut off,
// and every check-in answered before it is kept.
TEST(ServeSignals, AStopDoesNotWaitForClientsStillSending) {
  ::tandrel::test::TempDir dir;
  fs::create_directories(dir / "data" / "config");
  ::tandrel::test::write_file(dir / "data" / "config" / "acme.json", R"({"payload":"{}"})");
  PortalProcess portal(dir / "data", dir / "portal.log");
  ASSERT_NE(portal.port(), 0) << portal.log_text();

  // From another address, so the device's own calls are not over its cap.
  std::vector<std::unique_ptr<::tandrel::test::RawConnection>> drippers;
  for (int i = 0; i < 8; ++i) {
    auto c = std::make_unique<::tandrel::test::RawConnection>(portal.port(), "127.0.0.2");
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send_text(
        "POST /api/checkin HTTP/1.1\r\nHost: portal\r\nContent-Type: application/json\r\n"
        "Content-Length: 100000\r\n\r\n{\"enrolment_id\":"));
    drippers.push_back(std::move(c));
  }
  httplib::Client client("127.0.0.1", portal.port());
  client.set_read_timeout(10, 0);
  for (int i = 0; i < 5; ++i) {
    const std::string body = R"({"enrolment_id":"e-)" + std::to_string(i) +
                             R"(","org_id":"acme","agent_version":"1.0.0","platform":"linux"})";
    auto res = client.Post("/api/checkin", body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 204) << res->body;
  }

  const auto asked = std::chrono::steady_clock::now();
  portal.signal(SIGTERM);
  const auto status = portal.wait_end(10s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "still running: " << portal.log_text();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << portal.log_text();
  EXPECT_LT(took, 2s) << portal.log_text();

  auto db = PortalDb::open(dir / "data");
  ASSERT_TRUE(db) << db.error().message();
  std::size_t kept = 0;
  ASSERT_TRUE((*db)->each_device([&](const DeviceRow&) { ++kept; }));
  EXPECT_EQ(kept, 5u);
}

}  // namespace
}  // namespace tandrel::portal
