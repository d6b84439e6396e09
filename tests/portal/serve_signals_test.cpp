// How `tandrel-portal serve` ends on signals: a stop signal (Ctrl+C, a TERM,
// a closed terminal) ends it cleanly with status 0; a second SIGINT or
// SIGTERM ends it at once, by that signal (a shell's status 128 + its
// number), with every answer it gave already in its log, also while the
// stop waits on a database another process holds; a second hangup is the
// same stop (a closing terminal sends two); under `nohup` a hangup passes
// by.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database_write_lock.hpp"
#include "portal/store/portal_db.hpp"
#include "portal_db_query.hpp"
#include "portal_process.hpp"
#include "signed_evidence.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using test_support::PortalProcess;
using test_support::ProcessStart;
using namespace std::chrono_literals;

// The status a shell reports: the exit code, or 128 + the signal that
// ended the process.
int shell_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
      // A closing terminal's two hang-ups. (A hang-up and a TERM are sent
      // with a pause, below: back to back, two threads may take them at
      // once, and either may count as the first.)
      {"HUP then HUP", {SIGHUP, SIGHUP}, false, Case::clean},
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
    const int code = shell_status(*status);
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

// An upload and its answer.
struct Sent {
  std::string enrolment;
  bool evidence = false;
  int status = -1;  // -1: no answer
  std::string retry_after;
};

Sent checkin(std::string enrolment) {
  Sent sent;
  sent.enrolment = std::move(enrolment);
  return sent;
}

Sent evidence(std::string enrolment) {
  Sent sent = checkin(std::move(enrolment));
  sent.evidence = true;
  return sent;
}

void send(const PortalProcess& portal, const test::DeviceKey& key, Sent& sent) {
  httplib::Client client("127.0.0.1", portal.port());
  client.set_read_timeout(30, 0);
  const std::string body =
      sent.evidence ? key.envelope(sent.enrolment)
                    : R"({"enrolment_id":")" + sent.enrolment +
                          R"(","org_id":"acme","agent_version":"1.0.0","platform":"linux"})";
  auto res =
      client.Post(sent.evidence ? "/api/evidence" : "/api/checkin", body, "application/json");
  if (!res) return;
  sent.status = res->status;
  sent.retry_after = res->get_header_value("Retry-After");
}

// Another process holds a write on portal.db (a `sqlite3` shell, a backup)
// while uploads wait on it in the workers. A stop still ends: after its
// second, the waiting uploads are answered 503 with Retry-After, nothing
// of them stored; a second SIGINT or SIGTERM ends it at once, as ever,
// while a second hang-up (a closing terminal sends two) is the same stop.
TEST(ServeSignals, AStopEndsWhileAnotherProcessHoldsTheDatabase) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // 300 ms apart
    bool at_once;
  };
  const std::vector<Case> cases = {
      {"a second TERM", {SIGTERM, SIGTERM}, true}, {"a second INT", {SIGINT, SIGINT}, true},
      {"a second HUP", {SIGHUP, SIGHUP}, false},   {"TERM then HUP", {SIGTERM, SIGHUP}, false},
      {"HUP then TERM", {SIGHUP, SIGTERM}, true},  {"one TERM", {SIGTERM}, false},
  };
  const test::DeviceKey key(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::tandrel::test::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "config");
    ::tandrel::test::write_file(data / "config" / "acme.json", R"({"payload":"{}"})");
    PortalProcess portal(data, dir / "portal.log");
    ASSERT_NE(portal.port(), 0) << portal.log_text();

    std::vector<Sent> before = {checkin("td_before0"), evidence("td_before1"),
                                evidence("td_before2")};
    for (auto& sent : before) {
      send(portal, key, sent);
      ASSERT_EQ(sent.status, 204) << sent.enrolment;
    }
    std::optional<test_support::DatabaseWriteLock> lock(std::in_place, data / PortalDb::kFileName);
    ASSERT_TRUE(lock->held());
    std::vector<Sent> waiting = {checkin("td_waiting0"), evidence("td_waiting1"),
                                 checkin("td_waiting2"), evidence("td_waiting3")};
    std::vector<std::thread> clients;
    for (auto& sent : waiting) clients.emplace_back([&] { send(portal, key, sent); });
    // Read whole and handed to the workers, which wait on the database.
    std::this_thread::sleep_for(300ms);

    auto last_signal = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(300ms);
      last_signal = std::chrono::steady_clock::now();
      portal.signal(c.signals[i]);
    }
    const auto status = portal.wait_end(10s);
    const auto took = std::chrono::steady_clock::now() - last_signal;
    for (auto& client : clients) client.join();
    ASSERT_TRUE(status) << "still running: " << portal.log_text();
    const std::string log = portal.log_text();
    if (c.at_once) {
      EXPECT_EQ(shell_status(*status), 128 + c.signals[1]) << log;
      EXPECT_LT(took, 1s) << log;
    } else {
      EXPECT_EQ(shell_status(*status), 0) << log;
      EXPECT_LT(took, 5s) << log;
      EXPECT_NE(log.find("tandrel-portal: stopped"), std::string::npos) << log;
      for (const auto& sent : waiting) {
        EXPECT_EQ(sent.status, 503) << sent.enrolment << "\n" << log;
        EXPECT_EQ(sent.retry_after, "5") << sent.enrolment;
      }
    }

    lock.reset();
    EXPECT_EQ(test_support::query(data, "PRAGMA integrity_check"), "ok");
    // Every upload answered 204 is stored; one that was not is not.
    auto stored = PortalDb::open(data);
    ASSERT_TRUE(stored) << stored.error().message();
    std::set<std::string> checked_in, reported;
    ASSERT_TRUE((*stored)->each_device([&](const DeviceRow& row) {
      if (row.count > 0) checked_in.insert(row.last.enrolment_id);
    }));
    ASSERT_TRUE((*stored)->each_evidence(
        std::nullopt, [&](const EvidenceRow& row) { reported.insert(row.enrolment_id); }));
    for (const auto& sent : before) {
      EXPECT_EQ((sent.evidence ? reported : checked_in).count(sent.enrolment), 1u)
          << sent.enrolment;
    }
    for (const auto& sent : waiting) {
      const auto& kept = sent.evidence ? reported : checked_in;
      EXPECT_EQ(kept.count(sent.enrolment), sent.status == 204 ? 1u : 0u) << sent.enrolment;
    }
  }
}

}  // namespace
}  // namespace tandrel::portal
