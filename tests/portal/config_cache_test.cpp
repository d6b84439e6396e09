// Configurations are kept once in memory and read again when their file
// changes; what is kept stays within a cap of bytes and goes when its file
// goes.
#include "portal/service/config_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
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

// Reads of files of 40 bytes each under a cap of 100: at most two kept,
// the least recently asked for going first; one over the cap is served and
// not kept.
TEST(ConfigCache, KeepsAtMostItsCapLeastRecentlyAskedForOutFirst) {
  test::TempDir dir;
  const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
  for (const char* name : {"a", "b", "c", "d"})
    test::write_file(path(name), std::string(40, name[0]));
  test::write_file(path("big"), std::string(101, 'b'));
  ConfigCache cache(100);
  std::map<std::string, ConfigCache::Envelope> last;
  struct Step {
    const char* name;
    bool kept_before;  // answered from memory
    std::size_t kept;  // envelopes kept after it
  };
  const std::vector<Step> steps = {
      {"a", false, 1},
      {"b", false, 2},
      {"a", true, 2},
      // Room for "c": "b" was asked for least recently.
      {"c", false, 2},
      {"b", false, 2},
      {"a", false, 2},
      {"c", false, 2},
      // Larger than the cap: served, not kept, and nothing else dropped.
      {"big", false, 2},
      {"big", false, 2},
      {"a", true, 2},
      {"c", true, 2},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.name);
    const auto got = cache.read(path(step.name), 1 << 20);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->front(), step.name[0]);
    EXPECT_EQ(last.contains(step.name) && last[step.name] == *got, step.kept_before);
    last[step.name] = *got;
    EXPECT_EQ(cache.kept_count(), step.kept);
    EXPECT_EQ(cache.kept_bytes(), step.kept * 40);
  }
}

// A file that is gone, or changed, is dropped from memory without being
// asked for again: by a round of the watcher, or one called at once.
TEST(ConfigCache, DropsWhatIsKeptOfFilesThatAreGone) {
  test::TempDir dir;
  const auto path = [&](const std::string& name) { return (dir.path() / name).string(); };
  const std::vector<std::string> names = {"gone", "changed", "linked", "kept"};
  for (const auto& name : names) test::write_file(path(name), name + " envelope");
  ConfigCache cache(1 << 20, std::chrono::milliseconds(10));
  std::vector<ConfigCache::Envelope> held;
  for (const auto& name : names) {
    auto got = cache.read(path(name), 1 << 20);
    ASSERT_TRUE(got);
    held.push_back(*got);
  }
  ASSERT_EQ(cache.kept_count(), 4u);

  std::filesystem::remove(path("gone"));
  // The watcher's round notices it, whatever is asked for meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache.kept_count() == 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(cache.kept_count(), 3u);

  // Replaced by another file, or by a folder: no longer what is kept.
  test::write_file(path("changed.new"), "new");
  std::filesystem::rename(path("changed.new"), path("changed"));
  std::filesystem::remove(path("linked"));
  std::filesystem::create_directory(path("linked"));
  cache.prune();
  EXPECT_EQ(cache.kept_count(), 1u);
  EXPECT_EQ(cache.kept_bytes(), std::string("kept envelope").size());

  // Answers holding a dropped envelope still have it whole.
  EXPECT_EQ(*held[0], "gone envelope");
  const auto kept = cache.read(path("kept"), 1 << 20);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, held[3]);
}

}  // namespace
}  // namespace tandrel::portal
