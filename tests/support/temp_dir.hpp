#pragma once
// Test helpers for files on disk.
//
//   TempDir dir;                              // $TMPDIR/tandrel-test-XXXXXX, removed at scope end
//   write_file(dir.path() / "a/b.txt", "x");  // parent folders are created
//   std::string text = read_file(dir.path() / "a/b.txt");
//
// A temp folder that cannot be made throws TempDirError, which ends the test
// at once (gtest reports it as a failure); a TempDir never has an empty path.
// The file helpers report failures as gtest failures and never throw.

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::test {

struct TempDirError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// Writes the bytes to the file (replacing it), creating parent folders.
void write_file(const std::filesystem::path& file, std::string_view content);
// The whole file; empty (plus a test failure) when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// The permission bits of the file (following links; 0 plus a test failure
// when it cannot be read).
unsigned mode_of(const std::filesystem::path& file);

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};
// The names in the folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace tandrel::test
