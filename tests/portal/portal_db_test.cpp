// The portal's database: one made by an earlier version opens in place and
// lists as before; evidence is stored with whichever key signed it, per
// organisation and enrolment, and synced before it is acknowledged; grouped
// writes judge each upload as if alone; the write-ahead log stays bounded.

#include "portal/store/portal_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// Each enrolment as "ORG ID FIRST LAST COUNT KEY,KEY".
std::vector<std::string> devices_of(PortalDb& db) {
  std::vector<std::string> devices;
  EXPECT_TRUE(db.each_device([&](const DeviceRow& d) {
    std::string keys;
    for (const auto& key : d.keys) keys += (keys.empty() ? "" : ",") + key;
    devices.push_back(d.last.org_id + " " + d.last.enrolment_id + " " + d.first_at + " " +
                      d.last_at + " " + std::to_string(d.count) + " " +
                      (keys.empty() ? "-" : keys));
  }));
  return devices;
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
    EXPECT_EQ(devices_of(**db),
              (std::vector<std::string>{"acme td_1 t1 t5 5 KEY_A,KEY_B", "acme td_9   0 KEY_B"}));
  }

  auto db = PortalDb::open(dir.path());
  ASSERT_TRUE(db);
  struct Case {
    EvidenceRow upload;
    Stored expected;
  };
  const std::vector<Case> cases = {
      {row("KEY_B", "td_1", "another key", "SIG_4"), Stored::added},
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
  EXPECT_EQ(totals->reports, 7);
  EXPECT_EQ(totals->devices, 3);
  EXPECT_EQ(devices_of(**db),
            (std::vector<std::string>{"acme td_1 t1 t5 5 KEY_A,KEY_B", "acme td_9   0 KEY_B",
                                      "acme td_new   0 KEY_C"}));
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
        // then a report of its own key for one enrolment per round (an
        // organisation's enrolment id that all its devices report).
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
  // Round r: one of the retries is stored, the rest are repeats; every
  // key's report for td_roundN is stored.
  EXPECT_EQ(added, (1 + kThreads) * kRounds);
  EXPECT_EQ(repeated, (kThreads - 1) * kRounds);
  EXPECT_EQ(refused, 0);
  auto totals = (*db)->evidence_totals();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->reports, (1 + kThreads) * kRounds);
  std::size_t shared = 0;
  ASSERT_TRUE((*db)->each_device([&](const DeviceRow& d) {
    if (d.last.enrolment_id.starts_with("td_round")) {
      ++shared;
      EXPECT_EQ(d.key_count, kThreads) << d.last.enrolment_id;
      EXPECT_EQ(d.keys.size(), kListedKeys) << d.last.enrolment_id;
    }
  }));
  EXPECT_EQ(shared, static_cast<std::size_t>(kRounds));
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

// Counts the syncs of write-ahead logs: a VFS over the default one, made the
// default while it lives, that hands every call on unchanged.
class CountingVfs {
 public:
  CountingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "tandrel-counting";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = real_->pAppData;
    vfs_.xOpen = &CountingVfs::open;
    self() = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    self() = nullptr;
  }
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

  int log_syncs() const { return log_syncs_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
  };
  static CountingVfs*& self() {
    static CountingVfs* current = nullptr;
    return current;
  }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    CountingVfs& me = *self();
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = me.real_->xOpen(me.real_, name, f->real, flags, out_flags);
    f->base.pMethods = f->real->pMethods ? &methods() : nullptr;
    return rc;
  }

  static const sqlite3_io_methods& methods() {
    static const sqlite3_io_methods m = {
        3,
        [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
          return real(f)->pMethods->xRead(real(f), b, n, o);
        },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
          return real(f)->pMethods->xWrite(real(f), b, n, o);
        },
        [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
        [](sqlite3_file* f, int flags) {
          if (reinterpret_cast<File*>(f)->log) ++self()->log_syncs_;
          return real(f)->pMethods->xSync(real(f), flags);
        },
        [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
        [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
        [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
        [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
        [](sqlite3_file* f, int op, void* a) {
          return real(f)->pMethods->xFileControl(real(f), op, a);
        },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
          return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
        },
        [](sqlite3_file* f, int o, int n, int fl) {
          return real(f)->pMethods->xShmLock(real(f), o, n, fl);
        },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
          return real(f)->pMethods->xFetch(real(f), o, n, p);
        },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) {
          return real(f)->pMethods->xUnfetch(real(f), o, p);
        },
    };
    return m;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<int> log_syncs_{0};
};

// A device deletes an envelope once it is accepted: each accepted report's
// commit reaches the disk before the answer. Check-ins skip the sync.
TEST(PortalDb, EachAcceptedReportIsSyncedBeforeItsAnswer) {
  test::TempDir dir;
  CountingVfs vfs;
  auto db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(db) << db.error().message();
  for (int i = 0; i < 10; ++i) {
    const int before = vfs.log_syncs();
    const std::string n = std::to_string(i);
    // A check-in before each report, so the setting switches both ways.
    ASSERT_TRUE((*db)->record_checkin({"td_" + n, "acme", "1", "macos"}, "10.0.0.1", "t"));
    EXPECT_EQ(vfs.log_syncs(), before) << "check-in " << i;
    auto stored = (*db)->record_evidence(row("KEY_A", "td_a", "report " + n, "SIG_" + n));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, Stored::added);
    EXPECT_GT(vfs.log_syncs(), before) << "report " << i;
  }
  db->reset();
}

// Two organisations may choose the same enrolment id: each is its own, in
// what is stored, what counts as a repeat, and what is listed.
TEST(PortalDb, AnEnrolmentIsOneOfItsOrganisation) {
  test::TempDir dir;
  auto db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(db) << db.error().message();
  auto of = [](const std::string& org, EvidenceRow r) {
    r.org_id = org;
    return r;
  };
  struct Step {
    EvidenceRow upload;
    Stored expected;
  };
  const std::vector<Step> steps = {
      {of("acme", row("KEY_A", "td_1", "a1", "SIG_1")), Stored::added},
      {of("beta", row("KEY_B", "td_1", "b1", "SIG_2")), Stored::added},
      {of("beta", row("KEY_B", "td_1", "b1", "SIG_2")), Stored::already_stored},
      {of("acme", row("KEY_A", "td_1", "a2", "SIG_3")), Stored::added},
  };
  for (const auto& step : steps) {
    auto stored = (*db)->record_evidence(step.upload);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, step.expected) << step.upload.org_id << " " << step.upload.payload;
  }
  for (const char* org : {"beta", "acme"}) {
    ASSERT_TRUE((*db)->record_checkin({"td_1", org, "1", "macos"}, "10.0.0.1", "t1"));
  }
  EXPECT_EQ(devices_of(**db),
            (std::vector<std::string>{"acme td_1 t1 t1 1 KEY_A", "beta td_1 t1 t1 1 KEY_B"}));
}

// A listing reads a page, ends its read, then hands the rows out: while a
// reader is slow, the serving connection's log can be copied back whole
// and start over. Pages also meet in the listing's order.
TEST(PortalDb, AListingHoldsNoReadWhileItsRowsAreHandedOut) {
  test::TempDir dir;
  // No checkpoint thread here: only this test checkpoints beside SQLite.
  auto serving_db = PortalDb::open(dir.path());
  ASSERT_TRUE(serving_db) << serving_db.error().message();
  constexpr int kEnrolments = 700;  // a few pages
  for (int i = 0; i < kEnrolments; ++i) {
    const std::string n = std::to_string(1000 + i);
    // Every tenth is known from evidence only.
    if (i % 10 == 0) {
      ASSERT_TRUE((*serving_db)->record_evidence(row("KEY_" + n, "td_" + n, "r", "SIG_" + n)));
    } else {
      ASSERT_TRUE(
          (*serving_db)->record_checkin({"td_" + n, "acme", "1", "macos"}, "10.0.0.1", "t" + n));
    }
  }
  auto listing = PortalDb::open(dir.path());
  ASSERT_TRUE(listing);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / PortalDb::kFileName).c_str(), &other), SQLITE_OK);
  std::vector<std::string> order;
  int held = 0;
  ASSERT_TRUE((*listing)->each_device([&](const DeviceRow& d) {
    order.push_back(d.last.enrolment_id);
    if (order.size() % 100 != 1) return;
    // A write, then a checkpoint that must copy all of the log back.
    ASSERT_TRUE((*serving_db)->record_checkin({"td_x", "acme", "1", "macos"}, "10.0.0.1", "t0"));
    int log = -1, copied = -2;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
              SQLITE_OK);
    if (log != copied) ++held;
  }));
  sqlite3_close(other);
  EXPECT_EQ(held, 0);
  std::vector<std::string> expected;
  for (int i = 0; i < kEnrolments; ++i) expected.push_back("td_" + std::to_string(1000 + i));
  // td_x arrived during the listing, ahead of where it had got to.
  EXPECT_EQ(order.back(), "td_x");
  order.pop_back();
  EXPECT_EQ(order, expected);
}

// A listing pages by the enrolment's own key, which nothing that arrives
// moves: enrolments that check in while it runs, before or after their
// turn, again or for the first time, are each listed exactly once.
TEST(PortalDb, AListingMeetsEachEnrolmentOnceWhileTheyCheckIn) {
  test::TempDir dir;
  auto serving_db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(serving_db) << serving_db.error().message();
  constexpr int kEnrolments = 1500;  // several pages
  auto id = [](int i) { return "td_" + std::to_string(10000 + i); };
  for (int i = 0; i < kEnrolments; ++i) {
    // Every third is known from evidence only until the listing runs.
    if (i % 3 == 0) {
      ASSERT_TRUE((*serving_db)->record_evidence(row("KEY_" + id(i), id(i), "r", "SIG_" + id(i))));
    } else {
      ASSERT_TRUE(
          (*serving_db)
              ->record_checkin({id(i), "acme", "1", "macos"}, "10.0.0.1", "2026-12-17T10:00:00Z"));
    }
  }
  auto listing = PortalDb::open(dir.path());
  ASSERT_TRUE(listing);
  std::vector<std::string> order;
  int checkins = 0;
  ASSERT_TRUE((*listing)->each_device([&](const DeviceRow& d) {
    order.push_back(d.last.enrolment_id);
    // The one just listed, and one elsewhere, ahead or behind, check in,
    // each later than anything before.
    const int elsewhere = static_cast<int>(order.size() * 7919 % kEnrolments);
    for (const std::string& enrolment : {d.last.enrolment_id, id(elsewhere)}) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-12-18T%08dZ", ++checkins);
      ASSERT_TRUE((*serving_db)->record_checkin({enrolment, "acme", "2", "macos"}, "10.0.0.2", at));
    }
  }));
  std::vector<std::string> expected;
  for (int i = 0; i < kEnrolments; ++i) expected.push_back(id(i));
  EXPECT_EQ(order, expected);
}

// A write waiting for another connection's lock (a `sqlite3` shell, a
// backup) gives up as soon as a stop's time is up, and so does every later
// one, each saying it stored nothing; a write the lock does not hold up
// still goes through.
TEST(PortalDb, WaitsForAnotherWritersLockEndWhenGivenUp) {
  using Clock = std::chrono::steady_clock;
  test::TempDir dir;
  auto db = PortalDb::open(dir.path(), serving());
  ASSERT_TRUE(db) << db.error().message();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / PortalDb::kFileName).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::optional<Result<Stored>> waited;
  Clock::time_point ended;
  std::thread writer([&] {
    waited = (*db)->record_checkin({"td_1", "acme", "1", "macos"}, "10.0.0.1", "t1");
    ended = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto given_up = Clock::now();
  (*db)->stop_waiting_for_locks();
  writer.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(*waited);
  EXPECT_TRUE((*db)->gave_up_on_lock(waited->error())) << waited->error().message();
  EXPECT_LT(ended - given_up, std::chrono::milliseconds(500));

  const auto before = Clock::now();
  auto evidence = (*db)->record_evidence(row("KEY_A", "td_1", "r", "SIG_1"));
  ASSERT_FALSE(evidence);
  EXPECT_TRUE((*db)->gave_up_on_lock(evidence.error())) << evidence.error().message();
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE((*db)->record_checkin({"td_1", "acme", "1", "macos"}, "10.0.0.1", "t2"));
  auto stored = (*db)->record_evidence(row("KEY_A", "td_1", "r", "SIG_1"));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, Stored::added);
  EXPECT_EQ(devices_of(**db), std::vector<std::string>{"acme td_1 t2 t2 1 KEY_A"});
}

}  // namespace
}  // namespace tandrel::portal
