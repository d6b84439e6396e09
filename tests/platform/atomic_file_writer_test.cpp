/*
 * Tests AtomicFileWriter, which streams content into a temporary file in the target's folder and
 * renames it over the target on commit. The order is open, then any number of write calls, then an
 * optional view, then commit. The first test checks the temporary file's name and 0600 mode, that
 * the target is unchanged until commit, that writes are refused after a view, and that commit
 * keeps the old mode and the symbolic link. The second test checks that an uncommitted writer
 * leaves nothing behind when destroyed, that a failed rename leaves no temporary file, and that
 * open fails when the folder is missing.
 */
#include "platform/atomic_file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tandrel::platform::AtomicFileWriter;
using tandrel::test::names_in;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

TEST(AtomicFileWriter, PiecesLandBesideTheTargetAndReplaceItOnCommit) {
  TempDir dir;
  const fs::path target = dir / "tandrel";
  write_file(target, "old");
  ::chmod(target.c_str(), 0751);
  fs::create_symlink(target, dir / "link");

  // The writer is given the link, not the file, so the commit below has to replace the link's
  // target and keep the link itself.
  AtomicFileWriter out(dir / "link");
  ASSERT_FALSE(out.open());
  // Named as replace_file_atomically names its temporary files, owner-only
  // while the content is unchecked.
  const std::string temp = fs::path(out.temp_path()).filename().string();
  const std::string prefix = ".tandrel.tmp-" + std::to_string(::getpid()) + "-";
  // The name must be the prefix followed by at least one character, and every character after the
  // prefix must be a digit.
  EXPECT_TRUE(temp.starts_with(prefix) && temp.size() > prefix.size() &&
              temp.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      << temp;
  struct stat st {};
  ASSERT_EQ(::stat(out.temp_path().c_str(), &st), 0);
  // Masking with 07777 keeps only the permission and special bits of st_mode and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An empty piece must also succeed and add nothing, so the three pieces join to "new content".
  for (const char* piece : {"new ", "", "content"}) ASSERT_FALSE(out.write(piece));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(read_file(out.temp_path()), "new content");
  std::string_view written;
  ASSERT_FALSE(out.view(written));
  EXPECT_EQ(written, "new content");
  // write returns an error, tested as true, once view has handed out the written bytes.
  EXPECT_TRUE(out.write("more")) << "no writes after a view";

  ASSERT_FALSE(out.commit());
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target's earlier 0751 is restored, not the temporary file's 0600.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "tandrel"}));
}

TEST(AtomicFileWriter, AbandonedOrFailedWritesLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "tandrel";
  write_file(target, "old");
  {
    AtomicFileWriter out(target);
    ASSERT_FALSE(out.open());
    ASSERT_FALSE(out.write("half"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"tandrel"}));
  EXPECT_EQ(read_file(target), "old");

  // The target's place is taken by a folder: the rename fails.
  const fs::path folder = dir / "folder";
  fs::create_directories(folder / "inside");
  AtomicFileWriter out(folder);
  ASSERT_FALSE(out.open());
  ASSERT_FALSE(out.write("x"));
  // The temporary file is written, but renaming it over a folder that is not empty fails, so
  // commit returns an error.
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "tandrel"}));

  AtomicFileWriter missing(dir / "no-such-folder/tandrel");
  // With no folder to create the temporary file in, open already fails.
  EXPECT_TRUE(missing.open());
}

}  // namespace
