// A portal.db made before evidence was bound to device keys: it opens in
// place, its rows are listed as they were, and each enrolment is bound to
// the key of its earliest stored report.

#include "portal/portal_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

// The schema and rows as the portal stored them before bindings existed.
constexpr const char* kEarlierDatabase = R"sql(
CREATE TABLE checkins (
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  agent_version TEXT NOT NULL,
  platform TEXT NOT NULL,
  remote TEXT NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (org_id, enrolment_id)
);
CREATE TABLE evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at TEXT NOT NULL,
  remote TEXT NOT NULL,
  pubkey TEXT NOT NULL,
  org_id TEXT NOT NULL,
  enrolment_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  signature TEXT NOT NULL
);
CREATE INDEX evidence_by_key ON evidence (pubkey, id);
INSERT INTO checkins VALUES ('acme', 'td_1', '0.1.0', 'macos', '10.0.0.1', 't1', 't5', 5);
INSERT INTO evidence (received_at, remote, pubkey, org_id, enrolment_id, payload, signature)
  VALUES ('t2', '10.0.0.1', 'KEY_A', 'acme', 'td_1', 'report 1', 'SIG_1'),
         ('t3', '10.6.6.6', 'KEY_B', 'acme', 'td_1', 'forged', 'SIG_2'),
         ('t4', '10.0.0.1', 'KEY_A', 'acme', 'td_1', 'report 1', 'SIG_1'),
         ('t5', '10.6.6.6', 'KEY_B', 'acme', 'td_9', 'other', 'SIG_3');
)sql";

// The same, as a portal that bound enrolments left it: bindings made, and
// a second index of whole signatures beside the one by key.
const std::string kBindingsDatabase = std::string(kEarlierDatabase) + R"sql(
CREATE INDEX evidence_by_signature ON evidence (signature);
CREATE TABLE bindings (
  enrolment_id TEXT PRIMARY KEY,
  pubkey TEXT NOT NULL,
  org_id TEXT NOT NULL
);
INSERT INTO bindings VALUES ('td_1', 'KEY_A', 'acme'), ('td_9', 'KEY_B', 'acme');
PRAGMA user_version = 1;
)sql";

EvidenceRow row(const std::string& pubkey, const std::string& enrolment, const std::string& payload,
                const std::string& signature) {
  EvidenceRow r;
  r.received_at = "t9";
  r.remote = "10.0.0.1";
  r.pubkey = pubkey;
  r.org_id = "acme";
  r.enrolment_id = enrolment;
  r.payload = payload;
  r.signature = signature;
  return r;
}

// The indexes on the evidence table, by name.
std::vector<std::string> evidence_indexes(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db,
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'evidence' "
        "AND sql IS NOT NULL ORDER BY name",
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
          return 0;
        },
        &names, nullptr);
  }
  sqlite3_close(db);
  return names;
}

class EarlierDatabase : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(PortalDb, EarlierDatabase,
                         ::testing::Values(kEarlierDatabase, kBindingsDatabase.c_str()));

TEST_P(EarlierDatabase, OpensInPlaceAndListsAsBefore) {
  ::tandrel::test::TempDir dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / PortalDb::kFileName).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, GetParam(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Opened twice: bringing it up to date is done once and is harmless again.
  for (int open = 0; open < 2; ++open) {
    auto db = PortalDb::open(dir.path());
    ASSERT_TRUE(db) << db.error().message();
    std::vector<std::string> evidence;
    ASSERT_TRUE((*db)->each_evidence(std::nullopt, [&](const EvidenceRow& e) {
      evidence.push_back(std::to_string(e.id) + " " + e.received_at + " " + e.remote + " " +
                         e.pubkey + " " + e.enrolment_id + " " + e.payload + " " + e.signature);
    }));
    EXPECT_EQ(evidence, (std::vector<std::string>{
                            "1 t2 10.0.0.1 KEY_A td_1 report 1 SIG_1",
                            "2 t3 10.6.6.6 KEY_B td_1 forged SIG_2",
                            "3 t4 10.0.0.1 KEY_A td_1 report 1 SIG_1",
                            "4 t5 10.6.6.6 KEY_B td_9 other SIG_3",
                        }));
    std::vector<std::string> devices;
    ASSERT_TRUE((*db)->each_device([&](const DeviceRow& d) {
      devices.push_back(d.last.enrolment_id + " " + d.first_at + " " + d.last_at + " " +
                        std::to_string(d.count) + " " + d.bound_key.value_or("-"));
    }));
    EXPECT_EQ(devices, (std::vector<std::string>{"td_1 t1 t5 5 KEY_A", "td_9   0 KEY_B"}));
  }

  auto db = PortalDb::open(dir.path());
  ASSERT_TRUE(db);
  struct Case {
    EvidenceRow upload;
    Stored expected;
  };
  const std::vector<Case> cases = {
      {row("KEY_B", "td_1", "forged again", "SIG_4"), Stored::bound_to_other_key},
      {row("KEY_A", "td_1", "report 1", "SIG_1"), Stored::already_stored},
      {row("KEY_B", "td_1", "forged", "SIG_2"), Stored::already_stored},
      {row("KEY_A", "td_1", "report 2", "SIG_5"), Stored::added},
      {row("KEY_C", "td_new", "report", "SIG_6"), Stored::added},
  };
  for (const auto& c : cases) {
    auto stored = (*db)->record_evidence(c.upload);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, c.expected) << c.upload.pubkey << " " << c.upload.payload;
  }
  auto totals = (*db)->evidence_totals();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->reports, 6);
  EXPECT_EQ(totals->devices, 3);
  // Every upload keeps one index up to date, not three.
  db->reset();
  EXPECT_EQ(evidence_indexes(dir.path() / PortalDb::kFileName),
            std::vector<std::string>{"evidence_by_device"});
}

// Opened as `serve` opens it.
DbOptions serving() {
  DbOptions options;
  options.for_uploads = true;
  return options;
}

// Uploads that arrive together are stored in one transaction; each must
// still be judged as if stored alone, against those committed before it and
// those beside it in the same transaction.
TEST(PortalDb, UploadsArrivingTogetherAreJudgedOneByOne) {
  test::TempDir dir;
  auto db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(db) << db.error().message();
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  std::atomic<int> added{0}, repeated{0}, refused{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string n = std::to_string(r);
        // Every thread posts the same envelope of round r (a retry storm),
        // then a report of its own key for one enrolment per round.
        const EvidenceRow uploads[] = {
            row("KEY_A", "td_a", "report " + n, "SIG_A" + n),
            row("KEY_" + std::to_string(t), "td_round" + n, "mine " + n,
                "SIG_" + std::to_string(t)),
        };
        for (const auto& upload : uploads) {
          auto stored = (*db)->record_evidence(upload);
          if (!stored) {
            ++failed;
          } else if (*stored == Stored::added) {
            ++added;
          } else if (*stored == Stored::already_stored) {
            ++repeated;
          } else {
            ++refused;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  // Round r: one of the retries is stored, the rest are repeats; one key
  // binds td_roundN and the others are refused.
  EXPECT_EQ(added, 2 * kRounds);
  EXPECT_EQ(repeated, (kThreads - 1) * kRounds);
  EXPECT_EQ(refused, (kThreads - 1) * kRounds);
  auto totals = (*db)->evidence_totals();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->reports, 2 * kRounds);
}

// The log is copied back beside the writers; it must still start over
// often enough to stay within its bound, and lose nothing on the way.
TEST(PortalDb, TheWriteAheadLogStaysBoundedUnderSteadyUploads) {
  test::TempDir dir;
  auto db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(db) << db.error().message();
  const auto wal = dir.path() / (std::string(PortalDb::kFileName) + "-wal");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 800;
  // A report a page long, so that the uploads fill the log several times.
  const std::string filler(3000, 'r');
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string n = std::to_string(t) + "/" + std::to_string(i);
        auto stored = (*db)->record_evidence(
            row("KEY_" + std::to_string(t), "td_" + std::to_string(t), filler + n, "SIG_" + n));
        if (!stored || *stored != Stored::added) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  // The log file is reused from its start, never cut back (no size limit is
  // set here): its size is the most it ever held.
  std::error_code ec;
  const std::uintmax_t largest_log = std::filesystem::file_size(wal, ec);
  // Its bound, with room for the pages of one group of commits.
  constexpr std::uintmax_t kFrame = 4096 + 24;
  EXPECT_LE(largest_log, (WalCheckpointer::kInlinePages + 200) * kFrame);
  EXPECT_GT(largest_log, 0u);
  db->reset();
  EXPECT_FALSE(std::filesystem::exists(wal)) << "the last connection leaves no log behind";
  auto reopened = PortalDb::open(dir.path());
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto totals = (*reopened)->evidence_totals();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->reports, kThreads * kPerThread);
  EXPECT_EQ(totals->devices, kThreads);
}

}  // namespace
}  // namespace tandrel::portal
