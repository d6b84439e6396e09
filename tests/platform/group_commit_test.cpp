#include "platform/group_commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::names_in;
using test::read_file;
using test::ScopedUmask;
using test::TempDir;
using test::write_file;

TEST(GroupCommit, StagedFilesAppearOnlyAtTheCommitAndMissingFoldersArePrivate) {
  TempDir dir;
  const ScopedUmask umask(022);
  write_file(dir / "old.txt", "old");
  fs::permissions(dir / "old.txt", fs::perms(0640));

  FileGroupCommit group;
  ASSERT_FALSE(group.stage(dir / "old.txt", "new"));
  ASSERT_FALSE(group.stage(dir / "a" / "b" / "new.txt", "fresh", 0644));
  ASSERT_FALSE(group.stage(dir / "a" / "private", "secret"));
  EXPECT_EQ(group.size(), 3u);

  // Before the commit: the old content, and temporary files and folders
  // named the way every writer of this program names them.
  EXPECT_EQ(read_file(dir / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "a"));
  const auto names = names_in(dir.path());
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(names.size(), 3u);  // ".a.tmp-…", ".old.txt.tmp-…", "old.txt"
  EXPECT_TRUE(names[0].starts_with(".a.tmp-" + pid + "-")) << names[0];
  EXPECT_TRUE(names[1].starts_with(".old.txt.tmp-" + pid + "-")) << names[1];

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

TEST(GroupCommit, ANewFolderAppearsWholeAtTheCommit) {
  TempDir dir;
  const ScopedUmask umask(022);
  const fs::path folder = dir / "Work Apps";
  FileGroupCommit group;
  ASSERT_FALSE(group.stage_folder(folder));
  ASSERT_FALSE(group.stage(folder / "A.webloc", "a", 0644));
  ASSERT_FALSE(group.stage(folder / "B.webloc", "first", 0644));
  ASSERT_FALSE(group.stage(folder / "B.webloc", "second", 0644));  // the later bytes win
  ASSERT_FALSE(group.stage(dir / "record", "names the folder"));
  EXPECT_EQ(group.stage_folder(folder), std::errc::file_exists);

  // Until the commit only a hidden folder of the shared temporary naming.
  ASSERT_FALSE(fs::exists(folder));
  const auto before = names_in(dir.path());
  ASSERT_EQ(before.size(), 2u);  // ".Work Apps.tmp-…", ".record.tmp-…"
  EXPECT_TRUE(before[0].starts_with(".Work Apps.tmp-" + std::to_string(::getpid()) + "-"))
      << before[0];

  EXPECT_TRUE(group.commit().empty());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Work Apps", "record"}));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"A.webloc", "B.webloc"}));
  EXPECT_EQ(read_file(folder / "B.webloc"), "second");
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(folder / "A.webloc"), 0644u);
}

TEST(GroupCommit, ANewFolderNeverReplacesWhatAppearedInItsPlace) {
  TempDir dir;
  write_file(dir / "taken", "mine");
  fs::create_symlink(dir / "taken", dir / "link");
  {
    FileGroupCommit group;
    EXPECT_EQ(group.stage_folder(dir / "taken"), std::errc::file_exists);
    EXPECT_EQ(group.stage_folder(dir / "link"), std::errc::file_exists);
  }
  {
    // Never committed: nothing stays.
    FileGroupCommit group;
    ASSERT_FALSE(group.stage_folder(dir / "never"));
    ASSERT_FALSE(group.stage(dir / "never" / "f", "x"));
    ASSERT_FALSE(group.stage(dir / "missing" / "inner" / "g", "x"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "taken"}));

  // Made by someone else between staging and the commit: a folder takes
  // the files (its own stay), anything else refuses them untouched.
  fs::create_directory(dir / "elsewhere");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> then_inside;  // empty: the commit fails
  };
  const std::vector<Case> cases = {
      {"empty-folder", [](const fs::path& p) { fs::create_directory(p); }, {"f"}},
      {"full-folder",
       [](const fs::path& p) {
         write_file(p / "theirs", "theirs");
         write_file(p / "f", "their f");
       },
       {"f", "theirs"}},
      {"file", [](const fs::path& p) { write_file(p, "a file"); }, {}},
      {"folder-link",
       [&](const fs::path& p) { fs::create_directory_symlink(dir / "elsewhere", p); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    FileGroupCommit group;
    ASSERT_FALSE(group.stage_folder(folder));
    ASSERT_FALSE(group.stage(folder / "f", "ours"));
    ASSERT_FALSE(group.stage(dir / (c.name + "-after"), "staged later"));
    c.make(folder);

    const auto failures = group.commit();
    if (c.then_inside.empty()) {
      ASSERT_EQ(failures.size(), 3u);
      EXPECT_EQ(failures[0].path, folder);
      EXPECT_EQ(failures[1].path, folder / "f");
      EXPECT_EQ(failures[2].path, dir / (c.name + "-after"));
      EXPECT_FALSE(fs::exists(dir / (c.name + "-after")));
    } else {
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(names_in(folder), c.then_inside);
      EXPECT_EQ(read_file(folder / "f"), "ours");
      EXPECT_EQ(read_file(dir / (c.name + "-after")), "staged later");
    }
  }
  EXPECT_EQ(read_file(dir / "file"), "a file");
  EXPECT_TRUE(names_in(dir / "elsewhere").empty());
  // No temporary folder is left behind in any case.
  for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.starts_with(".")) << name;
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
