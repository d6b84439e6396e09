// What the portal keeps of uploads: within an explicit cap and the disk's
// reserve (past either, 507, a whole database, configurations still served,
// and the refusals counted in the log), evidence from whichever key signed
// it, and an envelope that arrives again stored once; and what it says of
// its storage at start.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "portal/store/portal_db.hpp"
#include "portal/service/portal_server.hpp"
#include "portal_db_query.hpp"
#include "running_portal.hpp"
#include "signed_evidence.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using test::DeviceKey;

using test_support::options_in;
using test_support::query;
using test_support::RunningPortal;

std::string checkin(const std::string& enrolment, const std::string& pad) {
  return R"({"enrolment_id":")" + enrolment + R"(","org_id":"acme","agent_version":")" + pad +
         R"(","platform":")" + pad + R"("})";
}

// A disk of 10 GiB (so its reserve is 1 GiB) with `spare` bytes past the
// reserve before the database, which is all that grows on it.
DiskReading disk_with_spare(std::uint64_t spare) {
  return [spare](const fs::path& dir) -> std::optional<DiskSpace> {
    const std::uint64_t used = database_bytes(dir);
    const std::uint64_t available = kMinDiskReserve + (spare > used ? spare - used : 0);
    return DiskSpace{available, 10 * kMinDiskReserve};
  };
}

// The counts of the log's lines about refusals for storage, in order.
std::vector<int> refusal_counts(const std::string& log) {
  std::vector<int> counts;
  const std::string mark = " storage: ";
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const auto start = at + mark.size();
    if (log.compare(start, 7, "portal.") == 0) continue;  // the line at start
    counts.push_back(std::stoi(log.substr(start)));
  }
  return counts;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PortalStorage, AtItsCapOrTheDisksReserveUploadsAre507AndTheDatabaseStaysWhole) {
  const DeviceKey device(7);
  struct Upload {
    const char* name;
    const char* path;
    const char* table;
    std::function<std::string(int)> body;  // the i-th, each new
  };
  const std::vector<Upload> uploads = {
      {"evidence", "/api/evidence", "evidence",
       [&](int i) {
         return device.envelope("td_" + std::to_string(i), std::string(8000, 'a' + i % 26));
       }},
      {"check-ins", "/api/checkin", "checkins",
       [](int i) { return checkin("td_" + std::to_string(i), std::string(250, 'v')); }},
  };
  struct Limit {
    const char* name;
    std::optional<std::uint64_t> cap;
    std::uint64_t spare;  // on the disk past its reserve
    const char* says;
  };
  const std::vector<Limit> limits = {
      {"cap", 192 * 1024, 1 << 30, "its cap of 192 KiB (--max-storage-mb) is reached"},
      {"disk reserve", std::nullopt, 400 * 1024, "within its reserve of 1 GiB"},
  };
  for (const auto& limit : limits) {
    for (const auto& c : uploads) {
      SCOPED_TRACE(std::string(limit.name) + ", " + c.name);
      ::tandrel::test::TempDir dir;
      ServeOptions options = options_in(dir.path());
      options.max_storage = limit.cap;
      options.disk_space = disk_with_spare(limit.spare);
      RunningPortal portal(options);
      int accepted = 0, full = 0;
      for (int i = 0; i < 2000 && full < 4; ++i) {
        const int status = portal.post(c.path, c.body(i));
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
      if (c.table == std::string("evidence")) {
        EXPECT_EQ(query(options.data_dir, "SELECT count(*) FROM device_keys"),
                  std::to_string(accepted));
      }
      // One line at the first refusal, the rest counted on stop; every 507
      // has its request line.
      EXPECT_EQ(refusal_counts(log), (std::vector<int>{1, 3})) << log;
      EXPECT_EQ(count_of(log, limit.says), 2u) << log;
      EXPECT_EQ(count_of(log, std::string(c.path) + " 507"), 4u) << log;
    }
  }
}

const std::string kPad(250, 'v');

// However many uploads a burst of refusals brings, the lines about them
// count each once, the last written on stop at the latest.
TEST(PortalStorage, TheRefusalsLineCountsEveryRefusalOfABurst) {
  struct Case {
    const char* limit;
    std::optional<std::uint64_t> cap;
    std::uint64_t spare;
    int burst;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"cap", 1, 1 << 30, 1, "its cap of 1 bytes"},
      {"cap", 1, 1 << 30, 120, "its cap of 1 bytes"},
      {"disk reserve", std::nullopt, 0, 120, "within its reserve of 1 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.burst));
    ::tandrel::test::TempDir dir;
    ServeOptions options = options_in(dir.path());
    options.max_storage = c.cap;
    options.disk_space = disk_with_spare(c.spare);
    RunningPortal portal(options);
    // The pages the database already has take a few first: the burst
    // starts at the first refusal.
    int i = 0;
    while (i < 500 &&
           portal.post("/api/checkin", checkin("td_" + std::to_string(i), kPad)) == 204) {
      ++i;
    }
    for (int refused = 1; refused < c.burst; ++refused) {
      ASSERT_EQ(portal.post("/api/checkin", checkin("td_" + std::to_string(++i), kPad)), 507);
    }
    const std::string log = portal.stop();
    const auto counts = refusal_counts(log);
    int total = 0;
    for (const int n : counts) total += n;
    EXPECT_EQ(total, c.burst) << log;
    EXPECT_LE(counts.size(), 2u) << log;
    // The line at start says so too: the limit is met from the first upload.
    EXPECT_EQ(count_of(log, c.says), counts.size() + 1) << log;
    EXPECT_EQ(count_of(log, "/api/checkin 507"), static_cast<std::size_t>(c.burst)) << log;
  }
}

// A database made under a larger cap: the portal says so as it starts, and
// what to do, instead of only refusing.
TEST(PortalStorage, ADatabasePastAnExplicitCapIsNamedAtStart) {
  ::tandrel::test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  {
    RunningPortal portal(options);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(portal.post("/api/checkin", checkin("td_" + std::to_string(i), kPad)), 204);
    }
    const std::string log = portal.stop();
    EXPECT_NE(log.find("tandrel-portal: storage: portal.db holds "), std::string::npos) << log;
    EXPECT_NE(log.find("keeps "), std::string::npos) << log;
  }
  options.max_storage = 64 * 1024;
  RunningPortal portal(options);
  // What still fits the pages it has is stored; the first upload that
  // needs a new page is refused.
  int status = 204;
  for (int i = 0; i < 100 && status == 204; ++i) {
    status = portal.post("/api/checkin", checkin("td_new" + std::to_string(i), kPad));
  }
  EXPECT_EQ(status, 507);
  EXPECT_EQ(portal.get("/api/config/acme"), 200);
  const std::string log = portal.stop();
  const auto line = log.find("tandrel-portal: storage: portal.db holds ");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string first = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(first.find("its cap of 64 KiB (--max-storage-mb) is reached: raise the cap or leave "
                       "it out to use the disk; until then uploads are answered 507"),
            std::string::npos)
      << first;
}

TEST(PortalStorage, EvidenceIsStoredWithWhicheverKeySignedIt) {
  ::tandrel::test::TempDir dir;
  const ServeOptions options = options_in(dir.path());
  RunningPortal portal(options);
  const DeviceKey a(1), b(2);
  struct Step {
    const char* what;
    std::string body;
    int rows;  // evidence stored after it
  };
  const std::string first = a.envelope("td_1", "first");
  const std::vector<Step> steps = {
      {"a names td_1", first, 1},
      {"the same envelope again (a retry)", first, 1},
      {"b names td_1 too", b.envelope("td_1", "b's"), 2},
      {"b names td_2", b.envelope("td_2", "own"), 3},
      {"a sends td_1 again", a.envelope("td_1", "second"), 4},
      {"anyone posts a's first envelope again", first, 4},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(portal.post("/api/evidence", s.body), 204) << s.what;
    EXPECT_EQ(query(options.data_dir, "SELECT count(*) FROM evidence"), std::to_string(s.rows))
        << s.what;
  }
  ASSERT_EQ(portal.post("/api/checkin", checkin("td_3", "0.1.0")), 204);
  ASSERT_EQ(portal.post("/api/checkin", checkin("td_1", "0.1.0")), 204);
  EXPECT_EQ(query(options.data_dir,
                  "SELECT group_concat(sent, ',') FROM (SELECT "
                  "json_extract(payload, '$.sent_at') AS sent FROM evidence "
                  "ORDER BY id)"),
            "first,b's,own,second");
  portal.stop();

  // The devices listing: the keys each enrolment's evidence came from, the
  // first first, and which are known from check-ins only.
  auto db = PortalDb::open(options.data_dir);
  ASSERT_TRUE(db) << db.error().message();
  std::vector<std::string> seen;
  ASSERT_TRUE((*db)->each_device([&](const DeviceRow& row) {
    std::string keys;
    for (const auto& key : row.keys) keys += " " + key;
    seen.push_back(row.last.enrolment_id + " " + std::to_string(row.count) + keys);
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"td_1 1 " + a.pubkey() + " " + b.pubkey(),
                                            "td_2 0 " + b.pubkey(), "td_3 1"}));
}

// A file that is no database, where the database should be, is named and
// left exactly as it was, by `serve` and by both listings.
TEST(PortalStorage, AFileThatIsNoDatabaseIsNamedAndLeftAsItWas) {
  ::tandrel::test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path file = data / "portal.db";
  const std::string text = "my notes, not a database\n";
  ::tandrel::test::write_file(file, text);
  fs::permissions(file, fs::perms(0644));
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  const std::string program = (fs::path(build_dir ? build_dir : ".") / "tandrel-portal").string();
  const std::vector<std::vector<std::string>> commands = {
      {program, "serve", "--data", data.string(), "--listen", "127.0.0.1:0"},
      {program, "devices", data.string()},
      {program, "evidence", data.string()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    const auto run = ::tandrel::test::run_tool(args, std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(file.string() + ": not a portal database"), std::string::npos)
        << run.output;
    EXPECT_EQ(::tandrel::test::read_file(file), text);
    EXPECT_EQ(::tandrel::test::mode_of(file), 0644u);
    EXPECT_FALSE(fs::exists(data / "portal.db-wal"));
  }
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

// Uploads do not look at the configuration folder each time, yet published
// and removed configurations are followed, and log lines show up, while the
// portal runs.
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
