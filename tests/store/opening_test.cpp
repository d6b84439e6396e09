// Opening the database file: file modes, the schema, the version rule.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "store/profile_store.hpp"
#include "store/raw_db.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::store {
namespace {

using test::RawDb;
using test::ScopedUmask;
using test::TempDir;

// lstat reports a symbolic link's own mode rather than its target's; the mask keeps the permission
// bits together with setuid, setgid and sticky, and a missing file reads as 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Opens the store and records a test failure carrying the error text if the open fails.
ProfileStore open_ok(const std::filesystem::path& p) {
  auto store = ProfileStore::open(p.string());
  EXPECT_TRUE(store.has_value()) << store.error().message();
  return std::move(*store);
}

TEST(Opening, FreshFileHasTheSevenTablesAndVersionOne) {
  TempDir dir;
  const auto db = dir / "tandrel.db";
  {
    ProfileStore store = open_ok(db);
    RawDb raw(db.string());
    // The store leaves the file in write-ahead-log mode, which is why -wal and -shm companions
    // appear in later tests.
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    std::vector<std::string> tables;
    // Fetches schema object names one per query, in rowid (creation) order, until OFFSET passes
    // the last one; sqlite_ internals are excluded, so any extra index, trigger or view would
    // break the expected list.
    for (int i = 0;; ++i) {
      auto name = raw.text(
          "SELECT name FROM sqlite_master WHERE type IN ('table','index','trigger','view') "
          "AND name NOT LIKE 'sqlite_%' ORDER BY rowid LIMIT 1 OFFSET " +
          std::to_string(i));
      if (!name) break;
      tables.push_back(*name);
    }
    EXPECT_EQ(tables,
              (std::vector<std::string>{"app_meta", "profiles", "module_states", "switch_log",
                                        "evidence_queue", "attestation_acks", "comms_receipts"}));
    // A fresh file gets exactly one app_meta row, the schema version.
    EXPECT_EQ(raw.meta("schema_version"), "1");
    EXPECT_EQ(raw.text("SELECT count(*) FROM app_meta"), "1");
    // AUTOINCREMENT tables keep their counters in sqlite_sequence.
    EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
  }
  // Reopening changes nothing.
  { ProfileStore again = open_ok(db); }
  // Reopening must not add a second version row or change its value.
  RawDb raw(db.string());
  EXPECT_EQ(raw.text("SELECT count(*) FROM app_meta"), "1");
  EXPECT_EQ(raw.meta("schema_version"), "1");
}

// Inserting a child whose parent 7 doesn't exist fails only if foreign keys are enforced on the
// store's own connection; errors carry the "storage error: " prefix before SQLite's text.
TEST(Opening, ForeignKeysAreOnForTheStoresConnection) {
  TempDir dir;
  ProfileStore store = open_ok(dir / "tandrel.db");
  // The pragma answers with a row, which execute ignores; what matters is
  // that the statement runs on the store's own connection.
  ASSERT_TRUE(store.execute("CREATE TABLE parent(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(store.execute("CREATE TABLE child(p INTEGER REFERENCES parent(id))"));
  auto refused = store.execute("INSERT INTO child(p) VALUES(?1)", {std::int64_t{7}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "storage error: FOREIGN KEY constraint failed");
}

struct VersionCase {
  const char* stored;
  const char* after;  // nullptr: opening is refused and the value is kept
};

// The stored text counts as SQLite's integer cast reads it. "0", "-3", "abc", "" and "0x10" read
// as 1 or less and are rewritten to "1". "1.9" and "1e3" read as 1, so they match and are kept as
// written. "2", "10", "2.0", " 2" and the oversized number read as above 1, so opening is refused,
// the value is kept and one log line is written.
TEST(Opening, StoredVersionIsReadAsSqliteCastsIt) {
  const VersionCase cases[] = {
      {"0", "1"},
      {"-3", "1"},
      {"abc", "1"},
      {"", "1"},
      {"0x10", "1"},
      {"1", "1"},
      {"1.9", "1.9"},
      {"1e3", "1e3"},
      {"2", nullptr},
      {"10", nullptr},
      {"2.0", nullptr},
      {" 2", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    const auto db = dir / "tandrel.db";
    {
      RawDb raw(db.string());
      // Only a bare app_meta is made here, so opening must create the other tables and keep
      // current_mode.
      raw.exec("CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
      raw.exec(std::string("INSERT INTO app_meta VALUES('schema_version', '") + c.stored + "')");
      raw.exec("INSERT INTO app_meta VALUES('current_mode', 'work')");
    }
    log::CaptureSink logs;
    auto store = ProfileStore::open(db.string());
    if (c.after != nullptr) {
      ASSERT_TRUE(store) << store.error().message();
      EXPECT_EQ(RawDb(db.string()).meta("schema_version"), c.after);
      // The stored mode survives the version rewrite.
      EXPECT_EQ(store->current_mode().value(), Mode::Work);
    } else {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().kind(), ErrorKind::Storage);
      EXPECT_EQ(store.error().message(), "storage error: Query is not read-only");
      EXPECT_EQ(RawDb(db.string()).meta("schema_version"), c.stored);
      EXPECT_EQ(
          logs.with_message("database schema version is newer than this program supports").size(),
          1u);
    }
  }
}

TEST(Opening, ExistingTablesWithoutVersionKeepTheirRows) {
  TempDir dir;
  const auto db = dir / "tandrel.db";
  { ProfileStore store = open_ok(db); }
  {
    RawDb raw(db.string());
    // Removing every app_meta row, the version included, leaves tables with no version; reopening
    // stamps "1" and leaves the other rows alone.
    raw.exec("DELETE FROM app_meta");
    raw.exec("INSERT INTO profiles VALUES('work', 'Job', '{}', 't')");
    raw.exec("INSERT INTO app_meta VALUES('onboarded', 'true')");
  }
  ProfileStore store = open_ok(db);
  RawDb raw(db.string());
  EXPECT_EQ(raw.meta("schema_version"), "1");
  EXPECT_EQ(raw.meta("onboarded"), "true");
  EXPECT_EQ(store.require_profile(Mode::Work).value().name, "Job");
}

TEST(Opening, FailuresCarryTheDatabasesOwnText) {
  TempDir dir;
  // 4096 bytes of non-database text make SQLite's own error show through.
  test::write_file(dir / "garbage.db", std::string(4096, 'x'));
  auto garbage = ProfileStore::open((dir / "garbage.db").string());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "storage error: file is not a database");

  std::filesystem::create_directory(dir / "folder.db");
  auto folder = ProfileStore::open((dir / "folder.db").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "storage error: unable to open database file");

  // For a missing parent folder and a path holding a NUL byte, only the error kind is fixed, not
  // the text.
  auto missing_dir = ProfileStore::open((dir / "no/such/dir/tandrel.db").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::Storage);

  auto nul = ProfileStore::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), ErrorKind::Storage);
}

TEST(Opening, DatabaseAndCompanionsArePrivateWhateverTheUmask) {
  // Under both umasks the database and its -wal and -shm companions must end up 0600, so narrowing
  // can't rely on the umask.
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    TempDir dir;
    const auto db = dir / "tandrel.db";
    ProfileStore store = open_ok(db);
    ASSERT_TRUE(store.device_signing_seed());
    ASSERT_TRUE(std::filesystem::exists(dir / "tandrel.db-wal"));
    ASSERT_TRUE(std::filesystem::exists(dir / "tandrel.db-shm"));
    EXPECT_EQ(mode_of(db), 0600u);
    EXPECT_EQ(mode_of(dir / "tandrel.db-wal"), 0600u);
    EXPECT_EQ(mode_of(dir / "tandrel.db-shm"), 0600u);
  }
}

TEST(Opening, WideModesOfAnEarlierRunAreNarrowed) {
  ScopedUmask umask(022);
  TempDir dir;
  const auto db = dir / "tandrel.db";
  {
    RawDb raw(db.string());
    raw.exec("CREATE TABLE t(x)");
  }
  // Empty companions left at 0644 by an earlier run must also be narrowed to 0600 on open, not
  // just newly created files.
  test::write_file(dir / "tandrel.db-wal", "");
  test::write_file(dir / "tandrel.db-shm", "");
  for (const char* name : {"tandrel.db", "tandrel.db-wal", "tandrel.db-shm"}) {
    ::chmod((dir / name).c_str(), 0644);
  }
  ProfileStore store = open_ok(db);
  for (const char* name : {"tandrel.db", "tandrel.db-wal", "tandrel.db-shm"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
}

TEST(Opening, UriFileNamesAreAcceptedAndKeptPrivate) {
  ScopedUmask umask(022);
  TempDir dir;
  const auto db = dir / "tandrel.db";
  // A file: URI with a query is accepted; modes are checked on the plain path it names, and
  // meta_set forces a write so the -wal file exists.
  auto store = ProfileStore::open("file:" + db.string() + "?cache=private");
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store->meta_set("k", "v"));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(dir / "tandrel.db-wal"), 0600u);
}

TEST(Opening, SymbolicLinkInPlaceOfTheFileIsRefused) {
  TempDir dir;
  const auto target = dir / "elsewhere.db";
  // The target is made world-readable so that its unchanged mode can be seen afterwards.
  test::write_file(target, "");
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_symlink(target, dir / "tandrel.db");
  log::CaptureSink logs;
  // Opening through the link is refused and logged once, and the target's mode is left as it was.
  auto store = ProfileStore::open((dir / "tandrel.db").string());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "storage error: unable to open database file");
  EXPECT_EQ(mode_of(target), 0644u);  // the link's target is not touched
  EXPECT_EQ(logs.with_message("could not create database file").size(), 1u);
}

TEST(Opening, InMemoryConnectionCanBeTakenOver) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The handle is handed to the store and not closed here; taking it over still creates the schema
  // and writes the version.
  auto store = ProfileStore::from_connection(db);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->meta_get("schema_version").value(), "1");
}

TEST(Opening, WritesWaitWhileAnotherConnectionHoldsTheWriteLock) {
  TempDir dir;
  const auto file = dir / "tandrel.db";
  auto store = open_ok(file);
  RawDb other(file.string());
  // BEGIN IMMEDIATE takes the write lock at once and holds it, with an uncommitted row, until the
  // thread commits about 1.5 s later.
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO app_meta(key, value) VALUES('other', 'x')");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.exec("COMMIT");
  });
  // Passes only if this write waits out the other connection's lock instead of failing at once;
  // afterwards the other connection sees both rows.
  const Status written = store.set_current_mode(Mode::Work);
  release.join();
  EXPECT_TRUE(written) << written.error().message();
  EXPECT_EQ(other.meta("current_mode"), "work");
  EXPECT_EQ(other.meta("other"), "x");
}

TEST(DataDir, IsCreatedPrivateAndAnExistingOneKeepsItsMode) {
  ScopedUmask umask(022);
  TempDir dir;
  const auto data = dir / "share/app.tandrel.desktop";
  // Under umask 022 the new leaf is 0700, while a parent created on the way gets the usual 0777
  // minus 022, which is 0755.
  ASSERT_TRUE(create_data_dir(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(dir / "share"), 0755u);  // parents keep the usual mode

  // A folder that exists (such as a shared one given with --data-dir) is the
  // user's: never chmodded; a group- or world-writable one is pointed out.
  struct Case {
    mode_t mode;
    std::size_t warnings;
  };
  // 01777 (world-writable with the sticky bit) and 0770 (group-writable) each warn once, and 0755
  // and 0700 don't; the mode is compared after each call.
  for (const Case c : {Case{0755, 0}, Case{0700, 0}, Case{01777, 1}, Case{0770, 1}}) {
    log::CaptureSink logs;
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    ASSERT_TRUE(create_data_dir(data));
    EXPECT_EQ(mode_of(data), c.mode) << std::oct << c.mode;
    EXPECT_EQ(logs.with_message("data directory is writable by other users").size(), c.warnings)
        << std::oct << c.mode;
  }

  test::write_file(dir / "plain", "x");
  // A path that exists as a plain file fails with an Io error rather than a Storage one.
  auto not_dir = create_data_dir(dir / "plain");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace tandrel::store
