// What the portal keeps of uploads: within its storage budget (past it,
// 507 and a whole database, configurations still served), evidence bound
// to the first device key that named its enrolment, and an envelope that
// arrives again stored once.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "portal/portal_db.hpp"
#include "portal/portal_server.hpp"
#include "running_portal.hpp"
#include "signed_evidence.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using test::DeviceKey;

using test_support::options_in;
using test_support::RunningPortal;

// One text value of a query on the portal's database, read beside the
// portal as an administrator's tool would.
std::string query(const fs::path& data_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2((data_dir / PortalDb::kFileName).c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out = text ? text : "";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::string checkin(const std::string& enrolment, const std::string& pad) {
  return R"({"enrolment_id":")" + enrolment + R"(","org_id":"acme","agent_version":")" + pad +
         R"(","platform":")" + pad + R"("})";
}

TEST(PortalStorage, PastItsBudgetUploadsAre507AndTheDatabaseStaysWhole) {
  const DeviceKey device(7);
  struct Case {
    const char* name;
    const char* path;
    const char* table;
    std::function<std::string(int)> upload;  // the i-th, each new
  };
  const std::vector<Case> cases = {
      {"evidence", "/api/evidence", "evidence",
       [&](int i) {
         return device.envelope("td_" + std::to_string(i), std::string(8000, 'a' + i % 26));
       }},
      {"check-ins", "/api/checkin", "checkins",
       [](int i) { return checkin("td_" + std::to_string(i), std::string(250, 'v')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::tandrel::test::TempDir dir;
    ServeOptions options = options_in(dir.path());
    options.max_storage = 192 * 1024;
    RunningPortal portal(options);
    int accepted = 0, full = 0;
    for (int i = 0; i < 400 && full < 4; ++i) {
      const int status = portal.post(c.path, c.upload(i));
      if (status == 204) {
        ASSERT_EQ(full, 0) << "stored after a refusal for storage, upload " << i;
        ++accepted;
      } else {
        ASSERT_EQ(status, 507) << "upload " << i;
        ++full;
      }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(full, 4);
    EXPECT_EQ(portal.get("/api/config/acme"), 200);
    const std::string log = portal.stop();

    EXPECT_EQ(query(options.data_dir, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query(options.data_dir, std::string("SELECT count(*) FROM ") + c.table),
              std::to_string(accepted));
    // One line says so, not one per refusal.
    const auto first = log.find("storage budget of 192 KiB reached");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("storage budget", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(c.path) + " 507"), std::string::npos) << log;
  }
}

TEST(PortalStorage, EvidenceIsBoundToTheFirstKeyThatNamedItsEnrolment) {
  ::tandrel::test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  const DeviceKey a(1), b(2);
  struct Step {
    const char* what;
    std::string body;
    int status;
    int rows;  // evidence stored after it
  };
  const std::string first = a.envelope("td_1", "first");
  const std::vector<Step> steps = {
      {"a names td_1", first, 204, 1},
      {"the same envelope again (a retry)", first, 204, 1},
      {"b names td_1", b.envelope("td_1", "forged"), 409, 1},
      {"b names td_2", b.envelope("td_2", "own"), 204, 2},
      {"a sends td_1 again", a.envelope("td_1", "second"), 204, 3},
      {"a names td_2", a.envelope("td_2", "forged"), 409, 3},
      {"anyone posts a's first envelope again", first, 204, 3},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(portal.post("/api/evidence", s.body), s.status) << s.what;
    EXPECT_EQ(query(options.data_dir, "SELECT count(*) FROM evidence"), std::to_string(s.rows))
        << s.what;
  }
  ASSERT_EQ(portal.post("/api/checkin", checkin("td_3", "0.1.0")), 204);
  ASSERT_EQ(portal.post("/api/checkin", checkin("td_1", "0.1.0")), 204);
  EXPECT_EQ(query(options.data_dir,
                  "SELECT group_concat(sent, ',') FROM (SELECT "
                  "json_extract(payload, '$.sent_at') AS sent FROM evidence "
                  "ORDER BY id)"),
            "first,own,second");
  portal.stop();

  // The devices listing: which enrolments send evidence with their key, and
  // which are known from check-ins only.
  auto db = PortalDb::open(options.data_dir);
  ASSERT_TRUE(db) << db.error().message();
  std::vector<std::string> seen;
  ASSERT_TRUE((*db)->each_device([&](const DeviceRow& row) {
    seen.push_back(row.last.enrolment_id + " " + std::to_string(row.count) + " " +
                   row.bound_key.value_or("-"));
  }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"td_1 1 " + a.pubkey(), "td_3 1 -", "td_2 0 " + b.pubkey()}));
}

// Whether the condition holds within a few seconds.
bool within_seconds(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Uploads do not look at the configuration folder each time, and the log is
// not written out per request, yet both keep up while the portal runs.
TEST(PortalStorage, ConfigurationsPublishedOrRemovedAndLogLinesShowUpWhileServing) {
  ::tandrel::test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  const fs::path beta = options.data_dir / "config" / "beta.json";
  const std::string upload = R"({"enrolment_id":"td_1","org_id":"beta","agent_version":"1",)"
                             R"("platform":"macos"})";
  EXPECT_EQ(portal.post("/api/checkin", upload), 404);
  ::tandrel::test::write_file(beta, "{}");
  EXPECT_TRUE(within_seconds([&] { return portal.post("/api/checkin", upload) == 204; }));
  fs::remove(beta);
  EXPECT_TRUE(within_seconds([&] { return portal.post("/api/checkin", upload) == 404; }));
  EXPECT_TRUE(within_seconds([&] {
    return ::tandrel::test::read_file(dir / "portal.log").find("POST /api/checkin 204") !=
           std::string::npos;
  }));
}

TEST(PortalStorage, AnExistingDatabaseReadableByOthersIsMadePrivate) {
  ::tandrel::test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  ASSERT_TRUE(PortalDb::open(options.data_dir));
  for (const char* name : {"portal.db", "portal.db-wal"}) {
    ::tandrel::test::write_file(options.data_dir / name, "");
    fs::permissions(options.data_dir / name, fs::perms(0644));
  }
  RunningPortal portal(options);
  for (const char* name : {"portal.db", "portal.db-wal", "portal.db-shm"}) {
    EXPECT_EQ(::tandrel::test::mode_of(options.data_dir / name), 0600u) << name;
  }
  const std::string log = portal.stop();
  EXPECT_NE(log.find("made " + (options.data_dir / "portal.db").string() + " 0600 (it was 0644)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("portal.db-wal 0600 (it was 0644)"), std::string::npos) << log;
}

}  // namespace
}  // namespace tandrel::portal
