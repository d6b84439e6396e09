#include "platform/private_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateDirsTest, FoldersItCreatesAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
  test::TempDir dir;
  ::umask(022);
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0755), fs::perm_options::replace);

  EXPECT_FALSE(create_private_directories(dir / "shared/cache/app/wallpapers"));
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
  for (const char* made : {"shared/cache", "shared/cache/app", "shared/cache/app/wallpapers"}) {
    EXPECT_EQ(mode_of(dir / made), 0700u) << made;
  }
  EXPECT_FALSE(create_private_directories(dir / "shared/cache/app/"));  // already there

  test::write_file(dir / "file", "in the way");
  EXPECT_EQ(create_private_directories(dir / "file"),
            std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(create_private_directories(dir / "file/below"),
            std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace tandrel::platform
