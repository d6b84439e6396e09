#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tandrel::platform::replace_file_atomically;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

}  // namespace
