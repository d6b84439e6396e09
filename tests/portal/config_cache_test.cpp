// Configurations are kept once in memory and read again when their file
// changes.
#include "portal/service/config_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

TEST(ConfigCache, KeepsOneCopyUntilTheFileChanges) {
  test::TempDir dir;
  const std::string path = (dir.path() / "acme.json").string();
  test::write_file(path, "first");
  ConfigCache cache;
  const auto one = cache.read(path, 1 << 20);
  ASSERT_TRUE(one);
  EXPECT_EQ(**one, "first");
  // Read at once by many: all share the one copy.
  std::vector<ConfigCache::Envelope> got(8);
  std::vector<std::thread> readers;
  for (auto& g : got) {
    readers.emplace_back([&] { g = cache.read(path, 1 << 20).value_or(nullptr); });
  }
  for (auto& t : readers) t.join();
  for (const auto& g : got) EXPECT_EQ(g, *one);

  struct Change {
    const char* name;
    std::string content;
    bool replace;  // a new file renamed over it, else rewritten in place
  };
  const std::vector<Change> changes = {
      {"rewritten, another size", "second!", false},
      {"rewritten, the same size", "third!!", false},
      {"replaced by a new file", "fourth", true},
  };
  ConfigCache::Envelope before = *one;
  long stamp = 1000;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    if (c.replace) {
      test::write_file(path + ".new", c.content);
      std::filesystem::rename(path + ".new", path);
    } else {
      test::write_file(path, c.content);
      // Each rewrite has a time of its own, as two rewrites a file system's
      // time step apart would.
      const timespec times[2] = {{0, UTIME_OMIT}, {++stamp, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const auto now = cache.read(path, 1 << 20);
    ASSERT_TRUE(now);
    EXPECT_EQ(**now, c.content);
    EXPECT_NE(*now, before);
    before = *now;
  }

  std::filesystem::remove(path);
  const auto gone = cache.read(path, 1 << 20);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().value(), ENOENT);
  test::write_file(path, "back");
  const auto back = cache.read(path, 1 << 20);
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, "back");
}

}  // namespace
}  // namespace tandrel::portal
