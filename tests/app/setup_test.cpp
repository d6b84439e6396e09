/*
 * Tests the start-up routine setup_app against fake desktop services, a temporary folder tree and
 * hooks that record what ran. Rig builds that world: its path callbacks place the data and cache
 * folders inside the temporary directory, its hooks register one stub module and note when
 * automation and pulling start, and run_setup passes all of it to setup_app with an exit callback
 * that collects statuses. The tray, window, shortcut and launch-at-login fakes write to one shared
 * Journal, so a test can compare the exact order of side effects. The cases cover a first start,
 * fatal steps that stop every later step, the launch-at-login marker, provisioning outcomes,
 * warnings that do not stop start-up, the cache fallback, a second instance and clearing leftovers
 * of killed runs.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.hpp"
#include "fakes/fake_desktop.hpp"
#include "modules/web_filter/hosts_rewrite_journal.hpp"
#include "platform/atomic_temp_files.hpp"
#include "support/fake_module.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;

// Keeps every emitted event as one "name payload" string, in emit order, so a test can match the
// published mode change by prefix.
class RecordingSink final : public switching::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> events;
};

// Runs raw SQL on a store file outside the ProfileStore API, to plant rows or triggers the store
// would never write itself. ASSERT_EQ inside a void helper returns only from this helper, so the
// calling test carries on after a failed open.
void exec_sql(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(handle);
}

// The setup step's world: fakes, folders and hooks that note what ran.
struct Rig {
  Rig() {
    // With data_error_ set, the data folder lookup fails with that text; otherwise it resolves
    // inside the temporary directory.
    paths_.data_dir = [this]() -> Result<fs::path> {
      if (data_error_) return fail(TandrelError::other(*data_error_));
      return data_dir();
    };
    // The cache path is only named, never created, so the first-start test can check that setup
    // leaves it absent.
    paths_.cache_dir = [this]() -> Result<fs::path> { return dir_ / "cache"; };
    paths_.provisioning_file = dir_ / "root/provision.json";
    // The default registry holds a single fake module named "stub" whose snapshot is an empty
    // object, so setup has a module to build its state around.
    hooks_.build_registry = [](const fs::path&) {
      switching::ModuleRegistry registry;
      registry.register_module(std::make_unique<test::FakeModule>(
          "stub", test::FakeBehaviour().snapshot_gives(json::Value::object()),
          test::new_journal()));
      return registry;
    };
    // Both start hooks write to the same journal as the fakes, so their position between the
    // shortcut step and the window step is checked.
    hooks_.start_automation = [this](RunningApp&) -> Status {
      journal_.add("automation.start");
      return {};
    };
    hooks_.start_pull = [this](RunningApp&) -> Status {
      journal_.add("pull.start");
      return {};
    };
  }

  fs::path data_dir() const { return dir_ / "data/app.tandrel.desktop"; }

  // DesktopServices is rebuilt on each call from the fakes, and its exit callback appends each
  // status to exits_.
  expected<void, std::string> run_setup() {
    DesktopServices desktop{tray_, shortcut_, window_, autostart_,
                            [this](int status) { exits_.push_back(status); }};
    return setup_app(app_, paths_, desktop, hooks_);
  }

  // Reopens the store file that setup made and returns the autostart marker text; the optional is
  // empty when no marker was written.
  std::optional<std::string> marker() {
    auto store = store::ProfileStore::open((data_dir() / "tandrel.db").string());
    EXPECT_TRUE(store);
    auto value = store->meta_get(kAutostartSeededKey);
    EXPECT_TRUE(value);
    return *value;
  }

  // Creates the data folder and store before setup runs and stores the given marker text, so setup
  // meets an existing value instead of a fresh store.
  void seed_marker(const char* value) {
    ASSERT_TRUE(store::create_data_dir(data_dir()));
    auto store = store::ProfileStore::open((data_dir() / "tandrel.db").string());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->meta_set(kAutostartSeededKey, value));
  }

  test::TempDir dir_;
  // Declared before the fakes that hold its address, so it is constructed first and destroyed
  // last.
  fakes::Journal journal_;
  fakes::FakeTray tray_{&journal_};
  fakes::FakeWindow window_{&journal_};
  fakes::FakeShortcut shortcut_{&journal_};
  fakes::FakeLaunchAtLogin autostart_{&journal_};
  RecordingSink sink_;
  // Declared after sink_, which it refers to, so the sink exists before the app is built.
  RunningApp app_{platform::Services{}, sink_};
  SetupPaths paths_;
  SetupHooks hooks_;
  std::optional<std::string> data_error_;
  std::vector<int> exits_;
};

// Mixes Rig into a gtest fixture so test bodies use its members directly; table-driven tests build
// a fresh Rig for each case.
class SetupTest : public ::testing::Test, public Rig {};

TEST_F(SetupTest, FirstStartRunsEveryStepInOrder) {
  log::CaptureSink logs;
  ASSERT_TRUE(run_setup());
  // Launch-at-login comes first, the tray is set up before the shortcut, the two hooks run after
  // the shortcut, and the window is shown last.
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"autostart.enable", "tray.register", "tray.tooltip",
                                      "tray.picture", "shortcut.register", "automation.start",
                                      "pull.start", "window.show"}));
  // Shown without the focus.
  const auto w = window_.snapshot();
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.focused);
  EXPECT_EQ(tray_.tooltip, "Tandrel \xE2\x80\x94 Personal");
  EXPECT_NE(app_.state(), nullptr);
  EXPECT_NE(app_.intelligence(), nullptr);
  // A first start writes the marker "1", so later starts skip enabling launch-at-login.
  EXPECT_EQ(marker(), "1");
  struct stat st {};
  ASSERT_EQ(stat(data_dir().c_str(), &st), 0);
  // Only the permission bits are compared: the data folder must be readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir_ / "cache"));  // not created at start
  EXPECT_TRUE(logs.with_message("could not enable launch-at-login").empty());

  // The shortcut and the tray drive the published state.
  ASSERT_TRUE(shortcut_.press(true));
  EXPECT_EQ(tray_.tooltip, "Tandrel \xE2\x80\x94 Work");
  // Exactly one event: the shortcut press switched from personal to work. The prefix match allows
  // further payload fields after "to".
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_TRUE(sink_.events[0].starts_with("mode-changed {\"from\":\"personal\",\"to\":\"work\""));
}

TEST_F(SetupTest, AFatalStepStopsEverythingAfterIt) {
  // Each case names its failure, how to cause it, the start of the returned error and the journal
  // entries expected before start-up stopped.
  struct Case {
    const char* what;
    std::function<void(Rig&)> inject;
    std::string message_start;
    std::vector<std::string> journal;
    // The error line logged before the message, and its path ("data": the
    // data folder, "db": the store file) and mode fields ("" when the line
    // has no such field).
    std::string logged = "";
    std::string logged_path = "";
    std::string logged_mode = "";
  };
  // A store whose stored Work profile cannot be read.
  const auto unreadable_work = [](Rig& t) {
    {
      ASSERT_TRUE(store::create_data_dir(t.data_dir()));
      auto store = store::ProfileStore::open((t.data_dir() / "tandrel.db").string());
      ASSERT_TRUE(store);
    }
    exec_sql(t.data_dir() / "tandrel.db",
             "INSERT INTO profiles VALUES ('work', 'Work', '{not json', '2026-01-01')");
  };
  // Shared by the cases whose logged path is the store file.
  const std::string db = "db";
  // The first seven cases fail before any desktop step, so their journals are empty. The tray case
  // stops right after tray.register, and the automation case stops after shortcut.register, before
  // pull.start and the window.
  const Case cases[] = {
      {"no data dir",
       [](Rig& t) { t.data_error_ = "no home directory could be found"; },
       "could not resolve app data dir: no home directory could be found",
       {},
       "cannot find the data folder"},
      {"data dir is a file",
       [](Rig& t) { test::write_file(t.data_dir(), "in the way"); },
       "Not a directory",
       {},
       "cannot create the data folder",
       "data"},
      {"parent is a file",
       [](Rig& t) { test::write_file(t.dir_ / "data", "in the way"); },
       "Not a directory",
       {},
       "cannot create the data folder",
       "data"},
      {"store is a folder",
       [](Rig& t) { fs::create_directories(t.data_dir() / "tandrel.db"); },
       "could not open store: ",
       {},
       "cannot open the store",
       db},
      {"store is not a database",
       [](Rig& t) { test::write_file(t.data_dir() / "tandrel.db", std::string(4096, 'x')); },
       "could not open store: storage error: file is not a database",
       {},
       "cannot open the store",
       db},
      {"stored profile unreadable",
       unreadable_work,
       "onboarding failed: ",
       {},
       "a stored profile cannot be read",
       db,
       "work"},
      {"onboarding",
       [](Rig& t) {
         {
           ASSERT_TRUE(store::create_data_dir(t.data_dir()));
           auto store = store::ProfileStore::open((t.data_dir() / "tandrel.db").string());
           ASSERT_TRUE(store);
         }
         exec_sql(t.data_dir() / "tandrel.db",
                  "CREATE TRIGGER no_meta BEFORE INSERT ON app_meta "
                  "BEGIN SELECT RAISE(ABORT, 'meta refused'); END;");
       },
       "onboarding failed: ",
       {},
       "onboarding failed",
       db},
      {"tray",
       [](Rig& t) { t.tray_.fail_register = "no status area"; },
       "no status area",
       {"autostart.enable", "tray.register"}},
      {"automation thread",
       [](Rig& t) {
         t.hooks_.start_automation = [](RunningApp&) -> Status {
           return fail(TandrelError::other("failed to spawn thread"));
         };
       },
       "failed to spawn thread",
       {"autostart.enable", "tray.register", "tray.tooltip", "tray.picture", "shortcut.register"}},
  };
  for (const auto& c : cases) {
    Rig t;
    c.inject(t);
    log::CaptureSink logs;
    auto result = t.run_setup();
    // Only cases that log an error line are checked here; the tray and automation cases log none.
    if (!c.logged.empty()) {
      // Logged before the message: the path concerned and what to do.
      const auto lines = logs.with_message(c.logged);
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_EQ(lines[0].level, log::Level::Error) << c.what;
      // Turns the case's "data" or "db" tag into the real path for this Rig; any other tag expects
      // no path field.
      const std::string path = c.logged_path == "data" ? t.data_dir().string()
                               : c.logged_path == "db" ? (t.data_dir() / "tandrel.db").string()
                                                       : "";
      EXPECT_EQ(log::field(lines[0], "path"), path) << c.what;
      EXPECT_EQ(log::field(lines[0], "mode"), c.logged_mode) << c.what;
      EXPECT_FALSE(log::field(lines[0], "error").empty()) << c.what;
      // Every error line must carry an error field, and all of them except the onboarding one must
      // also give a hint.
      if (c.logged != "onboarding failed") {
        EXPECT_FALSE(log::field(lines[0], "hint").empty()) << c.what;
      }
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.message_start)) << c.what << ": " << result.error();
    EXPECT_EQ(t.journal_.entries(), c.journal) << c.what;
    // No failure may show the window.
    EXPECT_EQ(t.window_.snapshot().shows, 0) << c.what;
  }
}

// Only the exact stored text "1" skips enabling launch-at-login. "0", "true", an empty text, " 1"
// and a missing row all enable it once, and every run leaves "1" stored.
TEST_F(SetupTest, AutostartMarker) {
  struct Case {
    std::optional<const char*> stored;
    bool enables;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"1", false}, {"0", true}, {"true", true}, {"", true}, {" 1", true},
  };
  for (const auto& c : cases) {
    Rig t;
    if (c.stored) t.seed_marker(*c.stored);
    ASSERT_TRUE(t.run_setup());
    EXPECT_EQ(t.autostart_.enables, c.enables ? 1 : 0) << c.stored.value_or("(none)");
    EXPECT_EQ(t.marker(), "1");
  }
}

// Failing to enable launch-at-login is logged as a warning with target tandrel_lib and an "io
// error: " prefix. Start-up still writes the marker and shows the window, so the step is not
// retried at the next start.
TEST_F(SetupTest, FailingToEnableLaunchAtLoginStillWritesTheMarker) {
  autostart_.fail_enable = "Read-only file system";
  log::CaptureSink logs;
  ASSERT_TRUE(run_setup());
  const auto warned = logs.with_message("could not enable launch-at-login");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "tandrel_lib");
  EXPECT_EQ(log::field(warned[0], "error"), "io error: Read-only file system");
  EXPECT_EQ(marker(), "1");
  EXPECT_TRUE(window_.snapshot().visible);
}

// The provisioning hook gets the configured file path. True logs one info line, false logs
// nothing, and an error logs one warning with the error text. Setup succeeds in all three cases.
TEST_F(SetupTest, ProvisioningOutcomes) {
  struct Case {
    Result<bool> outcome;
    const char* info;
    const char* warn;
  };
  const Case cases[] = {
      {true, "enrolled from provisioning file", nullptr},
      {false, nullptr, nullptr},
      {fail(TandrelError::invalid_config("bad file")), nullptr,
       "provisioning file present but invalid"},
  };
  for (const auto& c : cases) {
    Rig t;
    fs::path seen;
    // Captures seen and the case by reference; this is safe because the hook only runs inside
    // run_setup, within the same loop pass.
    t.hooks_.apply_provisioning = [&](store::ProfileStore&, const fs::path& file) {
      seen = file;
      return c.outcome;
    };
    log::CaptureSink logs;
    ASSERT_TRUE(t.run_setup());
    EXPECT_EQ(seen, t.paths_.provisioning_file);
    EXPECT_EQ(logs.with_message("enrolled from provisioning file").size(), c.info ? 1u : 0u);
    const auto warned = logs.with_message("provisioning file present but invalid");
    ASSERT_EQ(warned.size(), c.warn ? 1u : 0u);
    if (c.warn) {
      EXPECT_EQ(log::field(warned[0], "error"), "invalid configuration: bad file");
    }
    EXPECT_TRUE(t.window_.snapshot().visible);
  }
}

// A shortcut that cannot be registered only produces a warning. The tray still works, and a
// left-button release switches the picture to work.
TEST_F(SetupTest, ATakenShortcutIsOnlyAWarning) {
  shortcut_.fail_register = "combination held by another program";
  log::CaptureSink logs;
  ASSERT_TRUE(run_setup());
  const auto warned = logs.with_message("could not register global switch shortcut");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(log::field(warned[0], "error"), "combination held by another program");
  EXPECT_TRUE(window_.snapshot().visible);
  tray_.click(shell::TrayButton::Left, shell::TrayButtonState::Up);
  EXPECT_EQ(tray_.picture_name(), "work");
}

// When the window does not exist, setup still succeeds and never shows it.
TEST_F(SetupTest, AMissingWindowIsLeftAlone) {
  window_.set_exists(false);
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(window_.snapshot().shows, 0);
}

// If the cache folder cannot be resolved, the module registry is built on the data folder instead,
// and no log line mentions the cache.
TEST_F(SetupTest, UnresolvableCacheFallsBackToTheDataDir) {
  fs::path base;
  paths_.cache_dir = []() -> Result<fs::path> { return fail(TandrelError::other("no cache")); };
  hooks_.build_registry = [&](const fs::path& b) {
    base = b;
    return switching::ModuleRegistry{};
  };
  log::CaptureSink logs;
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(base, data_dir());
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("cache"), std::string::npos);
}

// A second instance shows the window again, which makes two shows, and this time it also takes
// focus, unlike the unfocused first show.
TEST_F(SetupTest, SecondInstanceShowsAndFocuses) {
  ASSERT_TRUE(run_setup());
  on_second_instance(window_);
  const auto w = window_.snapshot();
  EXPECT_EQ(w.shows, 2);
  EXPECT_TRUE(w.focused);
}

// A run killed in the middle of writes leaves temporary files in the
// program's folders, and may leave the hosts file torn; the next start
// clears both before anything else writes.
TEST_F(SetupTest, StartUpClearsWhatKilledRunsLeft) {
  // A child that exits at once and is reaped gives a process id whose process is gone, so
  // temporary names built with it look like leftovers of a killed run.
  const pid_t killed = ::fork();
  if (killed == 0) ::_exit(0);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  // Leftovers are spread over the data folder, the cache and the state folder. The last two are
  // temporary folders that still hold files, so cleanup has to remove whole trees.
  const std::vector<fs::path> stale = {
      data_dir() / platform::atomic_temp_name("tandrel.db", killed, 0),
      dir_ / "cache/wallpapers" / platform::atomic_temp_name("solid-1e90ff.bmp", killed, 1),
      dir_ / "cache/desktop-shortcuts/icons" / platform::atomic_temp_name("a.png", killed, 2),
      dir_ / "standin/desktop-pictures" / platform::atomic_temp_name("main.url", killed, 3),
      // A folder a killed switch was making, with its files.
      dir_ / "cache/desktop-shortcuts" / platform::atomic_temp_name("icons", killed, 4) / "b.png",
      dir_ / "standin" / platform::atomic_temp_name("file-icons", killed, 5) / "icons.json"};
  for (const auto& file : stale) test::write_file(file, "left by a killed write");
  // A temporary name carrying this test's own pid stands for a write still in progress and must
  // survive the cleanup.
  const auto live = data_dir() / platform::atomic_temp_name("tandrel.db", ::getpid(), 9);
  test::write_file(live, "still being written");

  const modules::hosts::HostsFiles hosts{.hosts = (dir_ / "root/etc/hosts").string(),
                                         .journal = (dir_ / "cache/hosts-rewrite").string()};
  const std::string old_text = "u1\r\nu2\r\n";
  const std::string new_text = "u1\nu2\n\n# a block\n";
  // Builds a torn hosts file: the first five bytes of the new text, "u1\nu2", followed by the old
  // text from offset 5, "2\r\n", which gives "u1\nu22\r\n".
  test::write_file(hosts.hosts, new_text.substr(0, 5) + old_text.substr(5));
  // The rewrite journal keeps both texts, so start-up can put back the old text and then delete
  // the journal.
  ASSERT_TRUE(modules::hosts::save_rewrite_journal(hosts, old_text, new_text));

  platform::Services services;
  // Roots the system paths at dir_/root, so the hosts file being repaired is the one written
  // above.
  services.paths = platform::SystemPaths((dir_ / "root").string());
  services.state_dir = (dir_ / "standin").string();
  RunningApp app{services, sink_};
  DesktopServices desktop{tray_, shortcut_, window_, autostart_, [](int) {}};
  ASSERT_TRUE(setup_app(app, paths_, desktop, hooks_));

  for (const auto& file : stale) {
    EXPECT_FALSE(fs::exists(file)) << file;
    // When a file sits in a folder whose name starts with a dot, that folder must be removed too,
    // not just emptied.
    if (file.parent_path().filename().string().starts_with(".")) {
      EXPECT_FALSE(fs::exists(file.parent_path())) << file;
    }
  }
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(test::read_file(hosts.hosts), old_text);
  EXPECT_FALSE(fs::exists(hosts.journal));
}

}  // namespace
}  // namespace tandrel::app
