/*
 * Checks RememberedFiles, which reads a file by name relative to an open directory descriptor,
 * given the file's inode and a 64-byte size cap. A file replaced by rename must be read afresh
 * whether or not the memory budget can hold its contents. Bytes passed to remember that differ
 * from the file on disk are not what a read returns. Missing files and files over the cap read as
 * nullopt.
 */
#include "modules/desktop_shortcuts/remembered_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tandrel::modules::desktop_shortcut {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Returns 0 when stat fails, so a missing file reaches read with inode 0 rather than a stale
// number.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Replaces the file whole, as the program does: a new file renamed over it.
void replace(const fs::path& file, const std::string& bytes) {
  // Writing to a sibling and renaming puts a different inode under the same name, so the next read
  // is asked about a file other than the one it already saw.
  write_file(file.string() + ".new", bytes);
  fs::rename(file.string() + ".new", file);
}

class RememberedFilesTest : public ::testing::Test {
 protected:
  // The directory is opened once per test; read resolves names against this descriptor, and
  // TearDown closes it.
  void SetUp() override { fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY); }
  void TearDown() override { ::close(fd_); }

  std::optional<std::string> read(const RememberedFiles& files, const std::string& name) {
    // 64 is the size cap; the 65-byte file in the second test is over it by one byte.
    return files.read(fd_, name, inode_of(dir_ / name), 64);
  }

  test::TempDir dir_;
  int fd_ = -1;
};

TEST_F(RememberedFilesTest, AReplacedFileIsReadAgainWithinAndBeyondTheBudget) {
  // A budget of 2 is smaller than "first" (5 bytes), so the same sequence must hold when the
  // budget cannot hold the contents.
  for (const std::size_t budget : {std::size_t{1024}, std::size_t{2}}) {
    SCOPED_TRACE(budget);
    const RememberedFiles files(budget);
    write_file(dir_ / "a", "first");
    EXPECT_EQ(read(files, "a"), "first");
    // A second read of the unchanged file must give the same bytes as the first.
    EXPECT_EQ(read(files, "a"), "first");
    replace(dir_ / "a", "second");
    EXPECT_EQ(read(files, "a"), "second");
  }
}

TEST_F(RememberedFilesTest, OnlyBytesOfTheFileAsItStandsAreRemembered) {
  const RememberedFiles files(1024);
  write_file(dir_ / "a", "on disk");
  files.remember(dir_ / "a", "longer than on disk");  // not what was written
  EXPECT_EQ(read(files, "a"), "on disk");
  files.remember(dir_ / "missing", "x");
  EXPECT_EQ(read(files, "missing"), std::nullopt);
  write_file(dir_ / "big", std::string(65, 'x'));
  EXPECT_EQ(read(files, "big"), std::nullopt);  // over the cap
}

}  // namespace
}  // namespace tandrel::modules::desktop_shortcut
