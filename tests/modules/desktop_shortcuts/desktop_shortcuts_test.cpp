/*
 * Drives DesktopShortcuts end to end in a temporary home. apply writes .webloc files into a
 * Desktop folder, records that folder in a state file, and sets each icon from a cache, a data:
 * address or an HTTP fetch done by a background worker. The fixture runs a QueueMainThread on its
 * own thread and points HOME at the temporary folder. Icon setting goes through
 * MainThreadCheckedIcons, and curl fetches from a loopback HttpTestServer whose URL is the favicon
 * base. Tests call apply or revert and wait for workers before checking icons. TearDown then
 * requires that no worker is left and that no icon was set off the main thread.
 */
#include "modules/desktop_shortcuts/desktop_shortcuts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/log.hpp"
#include "platform/env.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/file_icon_store.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/http_test_server.hpp"
#include "support/map_env.hpp"
#include "support/temp_dir.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::mode_of;
using test::read_file;
using test::write_file;

// Starts with the standard PNG signature, given with its length because it holds a NUL byte. The
// base64 data: address used below decodes to exactly these bytes (the Data shortcut's icon equals
// kPng).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
// The explicit length is needed because the bytes begin with NUL, which would end a plain C string
// at once.
const std::string kIco = std::string("\x00\x00\x01\x00", 4) + "ico-body";

// Records whether every icon was set on the main thread.
class MainThreadCheckedIcons final : public platform::FileIcons {
 public:
  // main is held by reference, so it must outlive this object.
  MainThreadCheckedIcons(fs::path folder, platform::MainThread& main)
      : store(std::move(folder)), main_(main) {}
  // The call is flagged but still passed on, so a wrong-thread call does not also break the icon
  // checks.
  bool set_custom_icon(const std::string& path, std::string_view image) override {
    if (!main_.is_main_thread()) off_main = true;
    return store.set_custom_icon(path, image);
  }
  platform::FileIconStore store;
  // Atomic because it may be written from whichever thread calls in, and it is read on the test
  // thread in TearDown.
  std::atomic<bool> off_main = false;

 private:
  platform::MainThread& main_;
};

class DesktopShortcutsTest : public ::testing::Test {
 protected:
  // The main thread starts before anything can queue work on it. HOME makes the Desktop resolve to
  // tmp/home/Desktop.
  void SetUp() override {
    main_->start_own_thread();
    env_->set("HOME", home().string());
    icons_ = std::make_shared<MainThreadCheckedIcons>(tmp_ / "standin" / "file-icons", *main_);
    services_.env = env_;
    services_.main_thread = main_;
    services_.file_icons = icons_;
    services_.http = std::make_shared<platform::CurlHttpClient>();
  }

  // Workers are awaited before the main thread stops, so icon work they hand to it still runs and
  // is counted by off_main.
  void TearDown() override {
    EXPECT_TRUE(switching::wait_for_workers(20s));
    EXPECT_FALSE(icons_->off_main);
    main_->stop();
  }

  fs::path home() const { return tmp_ / "home"; }
  fs::path desktop() const { return home() / "Desktop"; }
  fs::path state() const { return tmp_ / "cache" / "desktop-shortcuts"; }
  fs::path record() const { return state() / "managed-folder"; }

  // A fresh module each call, with no Desktop override (taken from HOME) and the test server as
  // favicon base. All share one state folder, so they share the cache and the record.
  DesktopShortcuts module() const {
    return DesktopShortcuts(services_, {state(), std::nullopt, server_.url()});
  }

  // A null folder means the default "Work Apps".
  static Profile profile(std::vector<DesktopShortcut> shortcuts,
                         std::optional<std::string> folder = std::nullopt) {
    Profile p;
    p.mode = Mode::Work;
    p.config.desktop_shortcuts = std::move(shortcuts);
    p.config.desktop_shortcuts_folder = std::move(folder);
    return p;
  }

  std::optional<std::string> icon_of(const fs::path& file) const {
    return icons_->store.custom_icon(file.string());
  }

  // ASSERT in a void helper returns from the helper only; the calling test goes on.
  static void wait_workers() { ASSERT_TRUE(switching::wait_for_workers(20s)); }

  // Destroyed last, being declared first, so the server and services are gone before the folder is
  // removed.
  test::TempDir tmp_;
  test::HttpTestServer server_;
  std::shared_ptr<platform::QueueMainThread> main_ = std::make_shared<platform::QueueMainThread>();
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  std::shared_ptr<MainThreadCheckedIcons> icons_;
  platform::Services services_;
};

// Mail has no icon, so its favicon comes from its host. Docs' own icon is reached through a 302
// redirect, Data is decoded from base64, and the last two names clean to the same file name.
TEST_F(DesktopShortcutsTest, ApplyBuildsTheFolderRecordAndIcons) {
  server_.on("GET", "/ip3/mail.example.com.ico", test::reply(200, kIco, "image/x-icon"));
  server_.on("GET", "/own.png", test::redirect(302, "/moved.png"));
  server_.on("GET", "/moved.png", test::reply(200, kPng, "image/png"));
  const std::string data_png = "data:image/png;base64,iVBORw0KGgpwbmctYm9keQ==";
  auto m = module();

  ASSERT_TRUE(m.apply(profile({
      {"Mail", " https://User@Mail.Example.COM:8443/inbox?x ", std::nullopt},
      {"Docs", "https://docs.test", server_.url("/own.png")},
      {"Data", "https://data.test", data_png},
      {"Same?", "https://first.test", "data:,x"},
      {"Same*", "https://second.test", "data:,x"},
  })));

  const fs::path folder = desktop() / "Work Apps";
  // The address is trimmed but keeps its user, case and port in the file; only the icon lookup
  // lowers the host.
  EXPECT_NE(read_file(folder / "Mail.webloc")
                .find("\t<string>https://User@Mail.Example.COM:8443/inbox?x</string>\n"),
            std::string::npos);
  // "Same?" and "Same*" both become "Same-.webloc"; the later entry in the list is the one
  // written.
  EXPECT_NE(read_file(folder / "Same-.webloc").find("https://second.test"), std::string::npos);
  EXPECT_EQ(read_file(record()), folder.string());  // no line end
  wait_workers();

  EXPECT_EQ(icon_of(folder / "Mail.webloc"), kIco);
  EXPECT_EQ(icon_of(folder / "Docs.webloc"), kPng);
  EXPECT_EQ(icon_of(folder / "Data.webloc"), kPng);
  // "data:,x" decodes to "x", which is no picture, so no icon is set, and it is not cached either
  // (see below).
  EXPECT_FALSE(icon_of(folder / "Same-.webloc"));  // "x" is no picture
  const auto& icons = m.icons();
  // The redirected icon is cached under its original address (/own.png), not under /moved.png.
  for (const std::string& source :
       {server_.url("/ip3/mail.example.com.ico"), server_.url("/own.png"), data_png}) {
    EXPECT_TRUE(fs::exists(icons.icon_cache_path(source))) << source;
  }
  EXPECT_FALSE(fs::exists(icons.icon_cache_path("data:,x")));
}

TEST_F(DesktopShortcutsTest, CachedIconsAreSetDuringApplyWithoutFetching) {
  server_.on("GET", "/ip3/a.test.ico", test::reply(200, kIco));
  auto m = module();
  ASSERT_TRUE(m.apply(profile({{"A", "https://a.test", std::nullopt}})));
  wait_workers();
  // The first apply fetched the favicon once.
  ASSERT_EQ(server_.requests().size(), 1u);

  // Another name and path, but the same host in other case, maps to the same favicon source, so
  // the icon is set synchronously from the cache.
  ASSERT_TRUE(m.apply(profile({{"A again", "https://A.test/other", std::nullopt}})));
  // Set before apply returned, from the cache, with no worker and no request.
  EXPECT_EQ(icon_of(desktop() / "Work Apps" / "A again.webloc"), kIco);
  EXPECT_EQ(switching::live_workers(), 0u);
  EXPECT_EQ(server_.requests().size(), 1u);
  // A shortcut missing from the new list has its file removed.
  EXPECT_FALSE(fs::exists(desktop() / "Work Apps" / "A.webloc"));

  // A cache file that is there but empty gives no icon: fetched again.
  const fs::path cached = m.icons().icon_cache_path(server_.url("/ip3/a.test.ico"));
  // Writing then renaming replaces the cache file whole, here with nothing. An empty file counts
  // as absent, so the next apply fetches again and rewrites it.
  write_file(cached.string() + ".new", "");
  fs::rename(cached.string() + ".new", cached);
  ASSERT_TRUE(m.apply(profile({{"A", "https://a.test", std::nullopt}})));
  wait_workers();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(icon_of(desktop() / "Work Apps" / "A.webloc"), kIco);
  EXPECT_EQ(read_file(cached), kIco);
}

// Each fetch fails differently. One answers HTML instead of a picture, one answers 404, one is
// delayed 10 s and is not waited for, and one is over 2 MiB. The ftp and upper-case HTTPS sources
// are not fetched at all.
TEST_F(DesktopShortcutsTest, FailedFetchesLeaveTheDefaultIconAndCacheNothing) {
  server_.on("GET", "/html.png", test::reply(200, "<html>sign in</html>", "text/html"));
  server_.on("GET", "/missing.png", test::reply(404, "nope"));
  server_.on("GET", "/slow.png", test::delayed(test::reply(200, kPng), 10s));
  server_.on("GET", "/huge.png", test::reply(200, kPng + std::string(2u << 20, 'x')));
  const std::vector<std::string> paths = {"/html.png", "/missing.png", "/slow.png", "/huge.png"};
  std::vector<DesktopShortcut> shortcuts;
  for (const auto& path : paths)
    shortcuts.push_back({path.substr(1), "https://x.test", server_.url(path)});
  shortcuts.push_back({"ftp", "https://x.test", "ftp://127.0.0.1/a.png"});
  shortcuts.push_back({"upper", "https://x.test", "HTTPS://127.0.0.1/a.png"});
  auto m = module();

  ASSERT_TRUE(m.apply(profile(shortcuts)));
  wait_workers();
  for (const auto& s : shortcuts) {
    EXPECT_FALSE(icon_of(desktop() / "Work Apps" / (s.name + ".webloc"))) << s.name;
    EXPECT_FALSE(fs::exists(m.icons().icon_cache_path(*s.icon))) << s.name;
  }
  // Each failure was asked exactly once: nothing is retried within one apply.
  for (const auto& path : paths) EXPECT_EQ(server_.requests(path).size(), 1u) << path;

  // The next apply asks again, and a good answer then sticks.
  server_.on("GET", "/missing.png", test::reply(200, kPng, "image/png"));
  // No failure is remembered: the next apply asks again and keeps a good answer.
  ASSERT_TRUE(m.apply(profile({shortcuts[1]})));
  wait_workers();
  EXPECT_EQ(icon_of(desktop() / "Work Apps" / "missing.png.webloc"), kPng);
}

// Identity and time of a file: equal only when it was not written again.
std::tuple<ino_t, std::int64_t, std::int64_t> written_as(const fs::path& file) {
  // lstat measures a link itself, not its target. A new file from a rename changes the inode, and
  // a rewrite in place changes the nanosecond mtime.
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> out;
  // Only regular files are listed; folders are skipped.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

TEST_F(DesktopShortcutsTest, UnchangedFilesStayAndChangedShortcutsAreReplacedWhole) {
  const std::string data_png = "data:image/png;base64,iVBORw0KGgpwbmctYm9keQ==";
  const std::vector<DesktopShortcut> first = {{"X", "https://x.test", data_png},
                                              {"Y", "https://y.test", data_png},
                                              {"Z", "https://z.test", data_png}};
  auto m = module();
  ASSERT_TRUE(m.apply(profile(first)));
  wait_workers();
  // A second apply first, so all icons come from the cache and the state is settled before it is
  // measured.
  ASSERT_TRUE(m.apply(profile(first)));  // the icons now come from the cache

  // Every file the module or the icon stand-in keeps, as they stand.
  std::vector<fs::path> files = files_below(tmp_.path());
  // Three shortcuts, one record, a single cache file (all three share one data source), and one
  // image plus one index in the icon store.
  ASSERT_EQ(files.size(), 3u + 1u + 1u + 1u + 1u);  // shortcuts, record, cache, image, index
  std::map<fs::path, std::tuple<ino_t, std::int64_t, std::int64_t>> before;
  for (const auto& f : files) before[f] = written_as(f);

  // An identical apply must touch nothing: each file keeps its inode and mtime.
  ASSERT_TRUE(m.apply(profile(first)));
  for (const auto& f : files) EXPECT_EQ(written_as(f), before[f]) << f << " was written again";

  // A second name for X's file keeps the old bytes: the new ones came in a
  // new file that replaced it, not by rewriting it in place.
  const fs::path folder = desktop() / "Work Apps";
  // A hard link shares X's inode. If X were rewritten in place, old-x would show the new bytes.
  fs::create_hard_link(folder / "X.webloc", tmp_ / "old-x");
  const std::string old_x = read_file(folder / "X.webloc");
  ASSERT_TRUE(m.apply(profile({{"X", "https://x2.test", data_png}, first[1]})));
  EXPECT_NE(read_file(folder / "X.webloc").find("https://x2.test"), std::string::npos);
  // old-x keeps the old bytes, so X was replaced by a new file.
  EXPECT_EQ(read_file(tmp_ / "old-x"), old_x);
  EXPECT_EQ(written_as(folder / "Y.webloc"), before[folder / "Y.webloc"]);
  EXPECT_EQ(written_as(record()), before[record()]);
  // Z is not in the new list, so its file is gone. X gets its icon again from the cache.
  EXPECT_FALSE(fs::exists(folder / "Z.webloc"));
  EXPECT_EQ(icon_of(folder / "X.webloc"), kPng);
}

TEST_F(DesktopShortcutsTest, LeftoversOfAKilledSwitchLeaveTheDesktop) {
  // A child that exits and is reaped gives a PID with no live process, so names carrying it count
  // as leftovers.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const fs::path folder = desktop() / "Work Apps";
  // A temporary file in the folder, and hidden folders a killed switch was
  // making on the Desktop (of this folder and of an earlier setting's).
  const std::string leftover = ".A.webloc.tmp-" + dead + "-3";
  // Leftover names look like ".<name>.tmp-<pid>-<n>". ".notes.tmp-x" carries no PID, so it is left
  // alone.
  write_file(folder / leftover, "<?xml");
  write_file(folder / ".notes.tmp-x", "mine");
  // Hidden folders for the current and an earlier folder setting, both by the dead PID, are
  // removed whole.
  const std::vector<std::string> stale = {".Work Apps.tmp-" + dead + "-4",
                                          ".Tools.tmp-" + dead + "-5"};
  for (const auto& name : stale) write_file(desktop() / name / "B.webloc", "<?xml");
  // Kept: one holding a file of the user's (its shortcut still goes), and
  // one a running process is making.
  const std::string with_user_file = ".Old.tmp-" + dead + "-6";
  write_file(desktop() / with_user_file / "plan.txt", "mine");
  write_file(desktop() / with_user_file / "C.webloc", "<?xml");
  // This process's own PID is alive, so that folder is kept as in progress.
  const std::string running = ".Work Apps.tmp-" + std::to_string(::getpid()) + "-7";
  write_file(desktop() / running / "D.webloc", "<?xml");

  ASSERT_TRUE(module().apply(profile({{"A", "https://a.test", "data:,x"}})));
  EXPECT_FALSE(fs::exists(folder / leftover));
  EXPECT_EQ(read_file(folder / ".notes.tmp-x"), "mine");
  EXPECT_TRUE(fs::exists(folder / "A.webloc"));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(desktop() / name)) << name;
  // Only the shortcut file goes; the user's file and its folder stay.
  EXPECT_EQ(test::names_in(desktop() / with_user_file), std::vector<std::string>{"plan.txt"});
  EXPECT_TRUE(fs::exists(desktop() / running / "D.webloc"));
}

TEST_F(DesktopShortcutsTest, ACachedIconReplacedSinceItWasReadIsReadAgain) {
  const std::string data_png = "data:image/png;base64,iVBORw0KGgpwbmctYm9keQ==";
  const std::vector<DesktopShortcut> list = {{"A", "https://a.test", data_png}};
  const fs::path file = desktop() / "Work Apps" / "A.webloc";
  auto m = module();
  ASSERT_TRUE(m.apply(profile(list)));  // fetched and cached
  wait_workers();
  ASSERT_TRUE(m.apply(profile({})));
  ASSERT_TRUE(m.apply(profile(list)));  // from the cache
  EXPECT_EQ(icon_of(file), kPng);

  // Replaced whole, as the program itself replaces it.
  const fs::path cached = m.icons().icon_cache_path(data_png);
  // The cache file is replaced whole with ICO bytes. The next apply reads the new bytes rather
  // than reusing what it read before.
  write_file(cached.string() + ".new", kIco);
  fs::rename(cached.string() + ".new", cached);
  ASSERT_TRUE(m.apply(profile({})));
  ASSERT_TRUE(m.apply(profile(list)));
  EXPECT_EQ(icon_of(file), kIco);
}

TEST_F(DesktopShortcutsTest, FoldersAndFilesOfTheCacheAndTheStandInArePrivate) {
  {
    // A umask of 022 alone would give 0755 and 0644. The 0700 folders and 0600 files below show
    // that the module sets them itself. The umask ends with the block, before the checks.
    const test::ScopedUmask umask(022);
    auto m = module();
    ASSERT_TRUE(m.apply(
        profile({{"A", "https://a.test", "data:image/png;base64,iVBORw0KGgpwbmctYm9keQ=="}})));
    wait_workers();
  }
  // Shortcut files follow the umask; only the cache and icon store are private.
  EXPECT_EQ(mode_of(desktop() / "Work Apps" / "A.webloc"), 0644u);
  for (const auto& folder : {tmp_ / "cache", state(), state() / "icons", tmp_ / "standin",
                             tmp_ / "standin" / "file-icons"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const auto& file : files_below(tmp_.path())) {
    if (file.extension() != ".webloc") {
      EXPECT_EQ(mode_of(file), 0600u) << file;
    }
  }
}

TEST_F(DesktopShortcutsTest, FolderFollowsTheSettingAndGoesWithAnEmptyList) {
  auto m = module();
  const std::vector<DesktopShortcut> one = {{"A", "https://a.test", "data:,x"}};
  // " ../Notes " is cleaned to "-Notes".
  ASSERT_TRUE(m.apply(profile(one, " ../Notes ")));
  EXPECT_TRUE(fs::exists(desktop() / "-Notes" / "A.webloc"));

  // A new setting removes the previous folder and records the new one.
  ASSERT_TRUE(m.apply(profile(one, "Tools")));
  EXPECT_FALSE(fs::exists(desktop() / "-Notes"));
  EXPECT_TRUE(fs::exists(desktop() / "Tools" / "A.webloc"));
  EXPECT_EQ(read_file(record()), (desktop() / "Tools").string());

  // An empty list removes the folder and the record but keeps the state folder.
  ASSERT_TRUE(m.apply(profile({}, "Tools")));
  EXPECT_FALSE(fs::exists(desktop() / "Tools"));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(fs::is_directory(state()));
}

TEST_F(DesktopShortcutsTest, RevertRemovesTheRecordedAndTheDefaultFolder) {
  auto m = module();
  ASSERT_TRUE(m.apply(profile({{"A", "https://a.test", "data:,x"}}, "Tools")));
  write_file(desktop() / "Work Apps" / "old.webloc", "x");

  // Revert removes both the recorded Tools and the default Work Apps, even though Work Apps holds
  // a file the module did not write.
  ASSERT_TRUE(m.revert(ModuleState{"desktop_shortcuts", nullptr}));
  EXPECT_FALSE(fs::exists(desktop() / "Tools"));
  // Desktop itself stays.
  EXPECT_FALSE(fs::exists(desktop() / "Work Apps"));
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_TRUE(fs::is_directory(desktop()));
}

TEST_F(DesktopShortcutsTest, UserFilesInAFolderOfTheSameNameSurvive) {
  // Folders already holding the user's files, nested .webloc files included, keep them through
  // apply, an empty apply and revert; only the module's own shortcut goes.
  write_file(desktop() / "Projects" / "plan.txt", "mine");
  write_file(desktop() / "Projects" / "sub" / "deep.webloc", "mine");
  write_file(desktop() / "Work Apps" / "notes.txt", "mine");
  auto m = module();

  ASSERT_TRUE(m.apply(profile({{"A", "https://a.test", "data:,x"}}, "Projects")));
  EXPECT_TRUE(fs::exists(desktop() / "Projects" / "A.webloc"));
  ASSERT_TRUE(m.apply(profile({}, "Projects")));
  ASSERT_TRUE(m.revert(ModuleState{"desktop_shortcuts", nullptr}));

  EXPECT_FALSE(fs::exists(desktop() / "Projects" / "A.webloc"));
  EXPECT_EQ(read_file(desktop() / "Projects" / "plan.txt"), "mine");
  EXPECT_EQ(read_file(desktop() / "Projects" / "sub" / "deep.webloc"), "mine");
  EXPECT_EQ(read_file(desktop() / "Work Apps" / "notes.txt"), "mine");
}

TEST_F(DesktopShortcutsTest, TamperedRecordsDeleteNothing) {
  // None of these is a direct child of the Desktop under HOME. They are HOME itself, the temporary
  // root, the Desktop, a sibling folder reached through "..", a folder nested one level too deep,
  // and a relative path.
  const std::vector<std::string> records = {
      // Only paths inside the test's own folder: a regression must never be
      // able to reach the machine's files.
      home().string(),
      tmp_.path().string(),
      desktop().string(),
      (desktop() / ".." / "Documents").string(),
      (desktop() / "Work Apps" / "inner").string(),
      "Desktop/Work Apps",
  };
  write_file(home() / "keep.webloc", "mine");
  write_file(home() / "Documents" / "keep.webloc", "mine");
  write_file(desktop() / "keep.webloc", "mine");
  auto m = module();
  // The record is written again before each call because apply and revert drop a record they
  // refuse, without deleting anything.
  for (const auto& tampered : records) {
    write_file(record(), tampered);
    ASSERT_TRUE(m.apply(profile({})));
    EXPECT_FALSE(fs::exists(record())) << tampered;
    write_file(record(), tampered);
    ASSERT_TRUE(m.revert(ModuleState{"desktop_shortcuts", nullptr}));
    EXPECT_FALSE(fs::exists(record())) << tampered;
  }
  EXPECT_EQ(read_file(home() / "keep.webloc"), "mine");
  EXPECT_EQ(read_file(home() / "Documents" / "keep.webloc"), "mine");
  EXPECT_EQ(read_file(desktop() / "keep.webloc"), "mine");
}

TEST_F(DesktopShortcutsTest, LinksAreNeverFollowed) {
  write_file(tmp_ / "elsewhere" / "theirs.webloc", "mine");
  fs::create_directories(desktop());
  // Work Apps is a link to a folder outside the Desktop.
  fs::create_directory_symlink(tmp_ / "elsewhere", desktop() / "Work Apps");
  auto m = module();

  auto applied = m.apply(profile({{"theirs", "https://a.test", "data:,x"}}));
  // apply fails with an Io error, and revert succeeds; the link and its target both stay.
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), ErrorKind::Io);
  ASSERT_TRUE(m.revert(ModuleState{"desktop_shortcuts", nullptr}));
  EXPECT_EQ(read_file(tmp_ / "elsewhere" / "theirs.webloc"), "mine");
  EXPECT_TRUE(fs::is_symlink(desktop() / "Work Apps"));

  // A link inside the managed folder is neither written through nor removed.
  fs::remove(desktop() / "Work Apps");
  fs::create_directories(desktop() / "Work Apps");
  // A link in the managed folder under a shortcut's own file name.
  fs::create_symlink(tmp_ / "elsewhere" / "theirs.webloc", desktop() / "Work Apps" / "link.webloc");
  ASSERT_TRUE(m.apply(profile({{"link", "https://a.test", "data:,x"}})));
  EXPECT_EQ(read_file(tmp_ / "elsewhere" / "theirs.webloc"), "mine");
  ASSERT_TRUE(m.apply(profile({})));
  // After an empty list the link is still there, so neither apply replaced or removed it.
  EXPECT_TRUE(fs::is_symlink(desktop() / "Work Apps" / "link.webloc"));
}

TEST_F(DesktopShortcutsTest, AShortcutThatCannotBeWrittenIsLoggedAndTheOthersAreMade) {
  // 300 bytes is over the common 255-byte name limit, so writing this one file fails.
  const std::string long_name(300, 'n');  // beyond the file system's name limit
  log::CaptureSink logs;
  auto m = module();
  ASSERT_TRUE(m.apply(
      profile({{long_name, "https://a.test", "data:,x"}, {"Short", "https://b.test", "data:,x"}})));
  const fs::path folder = desktop() / "Work Apps";
  EXPECT_TRUE(fs::exists(folder / "Short.webloc"));
  // Only the short shortcut exists; no partial file remains for the long one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
  const auto warnings = logs.with_message("could not write desktop shortcut");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(log::field(warnings[0], "path"), (folder / (long_name + ".webloc")).string());
  // The error field holds the system's text for the failure.
  EXPECT_EQ(log::field(warnings[0], "error"), "File name too long");
}

// Holds every request until let go, then answers each with an icon.
class StallingHttp final : public platform::HttpClient {
 public:
  // Records the URL and wakes waiters, then blocks until let_go. Every answer is 200 with kIco as
  // the body, whatever the URL.
  Result<platform::HttpResponse> send(const platform::HttpRequest& request) override {
    std::unique_lock lock(mutex_);
    urls_.push_back(request.url);
    changed_.notify_all();
    // The predicate guards against spurious wakeups, and the notify before it lets
    // wait_for_requests see the new count.
    changed_.wait(lock, [&] { return let_go_; });
    platform::HttpResponse response;
    response.status = 200;
    response.body = kIco;
    return response;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  // Returns false if the count is not reached within 20 s.
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return urls_.size() >= count; });
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
  bool let_go_ = false;
};

// On Linux /proc/self/task has one entry per thread of this process.
std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The thread count once it has stayed the same for a tenth of a second:
// threads that start on their own (the loopback server's pool) are then
// counted before a test compares.
std::size_t settled_threads_of_this_process() {
  // Stops after 5 equal readings in a row (about 100 ms) or after 250 tries (about 5 s), returning
  // the last count.
  std::size_t count = threads_of_this_process();
  for (int same = 0, tries = 0; same < 5 && tries < 250; ++tries) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = threads_of_this_process();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

TEST_F(DesktopShortcutsTest, ABurstOfSwitchesLeavesOneIconWorkerAndTheLastSwitchWins) {
  // SameNameNoIcon: the last switch's shortcut takes the stalled one's file
  // name, with an icon that is no picture, so the file must end up without
  // one: the stalled fetch's icon would be wrong on it.
  enum class Last { NewIcon, CachedIcon, NoShortcuts, SameNameNoIcon };
  for (const Last last :
       {Last::NewIcon, Last::CachedIcon, Last::NoShortcuts, Last::SameNameNoIcon}) {
    const std::string name = last == Last::NewIcon       ? "new icon"
                             : last == Last::CachedIcon  ? "cached icon"
                             : last == Last::NoShortcuts ? "no shortcuts"
                                                         : "same name, no icon";
    SCOPED_TRACE(name);
    auto http = std::make_shared<StallingHttp>();
    services_.http = http;
    // Each case has its own Desktop and state folders, so no cache or record carries over.
    const fs::path folder = tmp_ / name / "Desktop" / "Work Apps";
    // The Desktop is given explicitly as the folder's parent rather than taken from HOME.
    DesktopShortcuts m(services_, {tmp_ / name / "state", folder.parent_path(), server_.url()});
    const auto site = [](int i) {
      const std::string n = std::to_string(i);
      return DesktopShortcut{"Site " + n, "https://site" + n + ".test", std::nullopt};
    };
    const auto favicon = [&](int i) {
      return server_.url("/ip3/site" + std::to_string(i) + ".test.ico");
    };
    constexpr int kBurst = 100;
    // A cached icon for the last site means the last switch needs no fetch.
    if (last == Last::CachedIcon) write_file(m.icons().icon_cache_path(favicon(kBurst)), kPng);
    // Counted before the first switch starts the worker.
    const std::size_t threads_before = settled_threads_of_this_process();

    // The first switch's worker stalls in its fetch; every later switch
    // finds it busy.
    ASSERT_TRUE(m.apply(profile({site(0)})));
    // The first worker is now blocked inside send.
    ASSERT_TRUE(http->wait_for_requests(1));
    // 99 more switches, each replacing the whole list while the worker stays blocked.
    for (int i = 1; i < kBurst; ++i) ASSERT_TRUE(m.apply(profile({site(i)})));
    const DesktopShortcut same_name{"Site 0", "https://other.test", "data:,x"};
    ASSERT_TRUE(m.apply(last == Last::NoShortcuts      ? profile({})
                        : last == Last::SameNameNoIcon ? profile({same_name})
                                                       : profile({site(kBurst)})));

    // Still only the stalled worker, and at most one new thread.
    EXPECT_EQ(switching::live_workers(), 1u);
    EXPECT_LE(threads_of_this_process(), threads_before + 1);
    if (last == Last::CachedIcon) {
      // Set during the switch, not held up behind the stalled fetch.
      EXPECT_EQ(icon_of(folder / ("Site " + std::to_string(kBurst) + ".webloc")), kPng);
    }

    http->let_go();
    wait_workers();
    // Only the stalled fetch and what the last switch still needed were asked for.
    std::vector<std::string> asked = {favicon(0)};
    // The favicons of sites 1 to 99 are never asked for: each was superseded before the worker was
    // free.
    if (last == Last::NewIcon) asked.push_back(favicon(kBurst));
    EXPECT_EQ(http->urls(), asked);
    // Whichever case ran, Site 0.webloc must carry no icon from the stalled fetch, though that
    // fetch's answer is still cached.
    if (last == Last::NoShortcuts) {
      EXPECT_FALSE(fs::exists(folder));
    } else if (last == Last::SameNameNoIcon) {
      EXPECT_EQ(test::names_in(folder), std::vector<std::string>{"Site 0.webloc"});
    } else {
      const fs::path file = folder / ("Site " + std::to_string(kBurst) + ".webloc");
      EXPECT_EQ(icon_of(file), last == Last::NewIcon ? kIco : kPng);
      EXPECT_EQ(test::names_in(folder), std::vector<std::string>{file.filename().string()});
    }
    // The superseded fetch set no icon, neither on a file the later
    // switches took away nor on a newer one of the same name.
    EXPECT_FALSE(icon_of(folder / "Site 0.webloc"));
    // What it fetched is cached all the same.
    EXPECT_EQ(read_file(m.icons().icon_cache_path(favicon(0))), kIco);
  }
}

TEST_F(DesktopShortcutsTest, WithoutHomeApplyDoesNothingAndRevertKeepsTheRecord) {
  auto m = module();
  ASSERT_TRUE(m.apply(profile({{"A", "https://a.test", "data:,x"}})));
  env_->set("HOME", "");
  // An empty HOME makes apply a successful no-op and revert keep both the files and the record.
  ASSERT_TRUE(m.apply(profile({})));
  ASSERT_TRUE(m.revert(ModuleState{"desktop_shortcuts", nullptr}));
  EXPECT_TRUE(fs::exists(desktop() / "Work Apps" / "A.webloc"));
  EXPECT_TRUE(fs::exists(record()));
}

}  // namespace
}  // namespace tandrel::modules
