// The shared temp folder helper: a folder that cannot be made ends the test
// instead of leaving an empty path (the real root) to the code under test.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tandrel::test {
namespace {

TEST(TempDir, IsAnAbsoluteFolderRemovedAtScopeEnd) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(kept.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(kept));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempDir, AFolderThatCannotBeMadeEndsTheTest) {
  for (const char* base : {"/nonexistent-tandrel-tmp", "/proc/self/status"}) {
    ScopedEnv tmp("TMPDIR", base);
    EXPECT_THROW(TempDir(), TempDirError) << base;
  }
}

}  // namespace
}  // namespace tandrel::test
