#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/atomic_temp_files.hpp"

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tandrel::platform::atomic_temp_name;
using tandrel::platform::remove_stale_atomic_temp_files;
using tandrel::platform::replace_file_atomically;
using tandrel::platform::StaleFolders;
using tandrel::test::mode_of;
using tandrel::test::names_in;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

TEST(AtomicFile, ReplacesContentAndKeepsTheOldMode) {
  TempDir dir;
  const auto file = dir / "prefs.plist";
  write_file(file, "old content that is longer");
  fs::permissions(file, fs::perms(0640));

  ASSERT_FALSE(replace_file_atomically(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.plist"});
}

TEST(AtomicFile, NewFileGetsTheUmaskMode) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  const auto ec = replace_file_atomically(dir / "solid.bmp", std::string(3, '\0'));
  ::umask(old_mask);
  ASSERT_FALSE(ec);
  EXPECT_EQ(read_file(dir / "solid.bmp"), std::string(3, '\0'));
  EXPECT_EQ(mode_of(dir / "solid.bmp"), 0644u);
}

TEST(AtomicFile, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  write_file(dir / "real/prefs.plist", "old");
  fs::create_symlink(dir / "real/prefs.plist", dir / "link.plist");

  ASSERT_FALSE(replace_file_atomically(dir / "link.plist", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.plist"));
  EXPECT_EQ(read_file(dir / "real/prefs.plist"), "new");
}

TEST(AtomicFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "target");  // a folder cannot be replaced by a file
  write_file(dir / "target/keep", "x");

  EXPECT_TRUE(replace_file_atomically(dir / "target", "new"));
  EXPECT_EQ(read_file(dir / "target/keep"), "x");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

  EXPECT_TRUE(replace_file_atomically(dir / "missing-folder/file", "x"));
}

TEST(AtomicFile, RefusesAPathWithANulByte) {
  TempDir dir;
  write_file(dir / "a", "keep");
  const std::string path = (dir / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(replace_file_atomically(path, "new"), std::errc::invalid_argument);
  EXPECT_EQ(read_file(dir / "a"), "keep");
}

// The id of a process that no longer runs: a child that ended and was reaped.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  EXPECT_GT(child, 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// What a killed writer leaves, and what must never be taken for it.
struct Leftovers {
  std::vector<std::string> stale;  // to be removed
  std::vector<std::string> kept;   // never removed
};

Leftovers plant_leftovers(const fs::path& folder, const fs::path& outside) {
  const pid_t gone = gone_pid();
  const std::string g = std::to_string(gone);
  Leftovers l;
  l.stale = {atomic_temp_name("tandrel", gone, 0), atomic_temp_name("bookmarks", gone, 12),
             atomic_temp_name(".hidden.tmp-1-2", gone, 3)};
  for (const auto& name : l.stale) write_file(folder / name, "left by a killed write");
  l.kept = {atomic_temp_name("bookmarks", ::getpid(), 5),  // this process may be writing it
            atomic_temp_name("init", 1, 0),                // a process that always runs
            // Near misses of the naming.
            "tandrel.tmp-" + g + "-0", ".tandrel.tmp-" + g + "-", ".tandrel.tmp-0" + g + "-0",
            ".tandrel.tmp-" + g + "-0x", "..tmp-" + g + "-0", ".tandrel.tmp-" + g + "-0.bak",
            ".tandrel.tmp--" + g + "-0", ".tandrel.tmp-99999999999-0", "tandrel"};
  for (const auto& name : l.kept) write_file(folder / name, "keep");
  // Never followed nor removed: a link under the naming, pointing outside.
  write_file(outside / "victim", "keep");
  const auto link = atomic_temp_name("link", gone, 0);
  fs::create_symlink(outside / "victim", folder / link);
  l.kept.push_back(link);
  // A folder under the naming stays with what is in it.
  const auto inner = atomic_temp_name("folder", gone, 0);
  write_file(folder / inner / "file", "keep");
  l.kept.push_back(inner);
  // Another user's file (only root can make one here).
  const auto theirs = atomic_temp_name("theirs", gone, 0);
  write_file(folder / theirs, "keep");
  if (::chown((folder / theirs).c_str(), 4242, 4242) == 0) {
    l.kept.push_back(theirs);
  } else {
    fs::remove(folder / theirs);
  }
  std::sort(l.kept.begin(), l.kept.end());
  return l;
}

TEST(AtomicFile, ClearsTheTemporaryFilesOfKilledWritersFromTheFolder) {
  TempDir dir;
  TempDir outside;
  const auto leftovers = plant_leftovers(dir.path(), outside.path());
  // A folder further down is not this write's.
  const auto deeper = dir / "sub" / atomic_temp_name("x", gone_pid(), 0);
  write_file(deeper, "x");

  ASSERT_FALSE(replace_file_atomically(dir / "bookmarks", "new"));
  auto expected = leftovers.kept;
  expected.push_back("bookmarks");
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_TRUE(fs::exists(deeper));
  EXPECT_EQ(read_file(outside / "victim"), "keep");

  // Start-up clears the program's own folders some levels down, still
  // never through a link.
  fs::create_directory_symlink(dir / "sub", outside / "sub-link");
  EXPECT_EQ(remove_stale_atomic_temp_files(outside.path(), 2), 0u);
  EXPECT_TRUE(fs::exists(deeper));
  EXPECT_EQ(remove_stale_atomic_temp_files(dir.path(), 1), 1u);
  EXPECT_FALSE(fs::exists(deeper));
  EXPECT_EQ(read_file(outside / "victim"), "keep");
}

TEST(AtomicFile, ClearsTheFoldersKilledGroupsWereMaking) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "victim", "keep");
  const fs::path stale = dir / atomic_temp_name("icons", gone_pid(), 1);
  write_file(stale / "a.img", "a");
  write_file(stale / atomic_temp_name("inner", gone_pid(), 2) / "b.img", "b");
  fs::create_symlink(outside / "victim", stale / "link");
  fs::create_directory_symlink(outside.path(), stale / "folder-link");
  const fs::path running = dir / atomic_temp_name("icons", ::getpid(), 3);
  write_file(running / "c.img", "c");

  // Left alone unless the folder is the program's own.
  EXPECT_EQ(remove_stale_atomic_temp_files(dir.path()), 0u);
  EXPECT_TRUE(fs::exists(stale / "a.img"));
  EXPECT_EQ(remove_stale_atomic_temp_files(dir.path(), 0, StaleFolders::Remove), 1u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{running.filename().string()});
  EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"victim"});
  EXPECT_EQ(read_file(outside / "victim"), "keep");
}

// A writer killed before its rename (here: an install-sized write) leaves its
// temporary file; the next write into that folder removes it.
TEST(AtomicFile, TheNextWriteRemovesWhatAKilledWriteLeft) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    const std::string release(64u << 20, 'x');
    for (;;) (void)replace_file_atomically(dir / "tandrel", release);
  }
  // The child's temporary file, once it is there.
  const auto leftover = [&]() -> std::optional<std::string> {
    for (const auto& name : names_in(dir.path())) {
      if (tandrel::platform::atomic_temp_owner(name) == child) return name;
    }
    return std::nullopt;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!leftover() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(leftover()) << "the kill came after the rename";

  ASSERT_FALSE(replace_file_atomically(dir / "other", "x"));
  for (const auto& name : names_in(dir.path())) {
    EXPECT_TRUE(name == "other" || name == "tandrel") << name;
  }
}

}  // namespace
