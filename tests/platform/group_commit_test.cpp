#include "platform/group_commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(GroupCommit, StagedFilesAppearOnlyAtTheCommitAndMissingFoldersArePrivate) {
  TempDir dir;
  const UmaskScope umask(022);
  write_file(dir / "old.txt", "old");
  fs::permissions(dir / "old.txt", fs::perms(0640));

  FileGroupCommit group;
  ASSERT_FALSE(group.stage(dir / "old.txt", "new"));
  ASSERT_FALSE(group.stage(dir / "a" / "b" / "new.txt", "fresh", 0644));
  ASSERT_FALSE(group.stage(dir / "a" / "private", "secret"));
  EXPECT_EQ(group.size(), 3u);

  // Before the commit: the old content, and temporary files named the way
  // every writer of this program names them.
  EXPECT_EQ(read_file(dir / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "new.txt"));
  const auto names = names_in(dir.path());
  const std::string prefix = ".old.txt.tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(names.size(), 3u);  // ".old.txt.tmp-…", "a", "old.txt"
  EXPECT_TRUE(names[0].starts_with(prefix)) << names[0];

  EXPECT_TRUE(group.commit().empty());
  EXPECT_EQ(read_file(dir / "old.txt"), "new");
  EXPECT_EQ(read_file(dir / "a" / "b" / "new.txt"), "fresh");
  EXPECT_EQ(mode_of(dir / "old.txt"), 0640u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "new.txt"), 0644u);
  EXPECT_EQ(mode_of(dir / "a" / "private"), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "old.txt"}));
}

TEST(GroupCommit, AGroupNeverCommittedLeavesNothingBehind) {
  TempDir dir;
  write_file(dir / "kept", "old");
  {
    FileGroupCommit group(GroupFlush::None);
    ASSERT_FALSE(group.stage(dir / "kept", "new"));
    ASSERT_FALSE(group.stage(dir / "other", "new"));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(dir / "kept"), "old");
}

TEST(GroupCommit, RefusesTargetsThatAreNotRegularFilesAndNamesTooLong) {
  TempDir dir;
  write_file(dir / "elsewhere", "mine");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  fs::create_directory(dir / "folder");
  FileGroupCommit group;
  EXPECT_EQ(group.stage(dir / "link", "x"), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(group.stage(dir / "folder", "x"), std::errc::is_a_directory);
  EXPECT_EQ(group.stage(dir / std::string(256, 'n'), "x"), std::errc::filename_too_long);
  // A name that fits, though its temporary name would not as it stands.
  ASSERT_FALSE(group.stage(dir / std::string(250, 'n'), "long"));
  EXPECT_TRUE(group.commit().empty());
  EXPECT_EQ(read_file(dir / std::string(250, 'n')), "long");
  EXPECT_EQ(read_file(dir / "elsewhere"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(GroupCommit, AFailedRenameKeepsTheFilesStagedAfterItOld) {
  TempDir dir;
  write_file(dir / "index", "old index");
  FileGroupCommit group;
  ASSERT_FALSE(group.stage(dir / "image-1", "one"));
  ASSERT_FALSE(group.stage(dir / "image-2", "two"));
  ASSERT_FALSE(group.stage(dir / "index", "names image-1 and image-2"));
  // Something takes the second image's place before the commit.
  fs::create_directories(dir / "image-2" / "inside");

  const auto failures = group.commit();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].path, dir / "image-2");
  EXPECT_EQ(failures[1].path, dir / "index");
  EXPECT_EQ(read_file(dir / "image-1"), "one");
  EXPECT_EQ(read_file(dir / "index"), "old index");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"image-1", "image-2", "index"}));
}

TEST(GroupCommit, FileHoldsComparesTheWholeContent) {
  TempDir dir;
  write_file(dir / "f", "abc");
  fs::create_symlink(dir / "f", dir / "link");
  struct Case {
    fs::path path;
    std::string bytes;
    bool holds;
  };
  const std::vector<Case> cases = {
      {dir / "f", "abc", true},     {dir / "f", "abd", false}, {dir / "f", "ab", false},
      {dir / "f", "abcd", false},   {dir / "f", "", false},    {dir / "missing", "", false},
      {dir / "link", "abc", false}, {dir.path(), "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_holds(c.path, c.bytes), c.holds) << c.path << c.bytes;
}

}  // namespace
}  // namespace tandrel::platform
