// Restart by re-executing this very test program: the probe test below runs
// only in the child started by RestartTest, restarts itself once and
// records what the new image sees.

#include "shell/process_restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::shell {
namespace {

namespace fs = std::filesystem;
// This is set only in the child started by RestartTest; its presence tells the probe to act, and
// its value names the folder the probe writes to.
constexpr const char* kProbeDir = "TANDREL_RESTART_PROBE_DIR";

// /proc/self/cmdline holds the arguments, each ending in a NUL, so splitting on NUL yields them in
// order; a final piece with no NUL is still kept, because npos ends the loop there.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

// Whether any descriptor of this process refers to the file.
bool has_open(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A link that cannot be read gives an empty path and an error code instead of throwing, so it
    // simply does not match.
    if (fs::read_symlink(entry.path(), ec) == file) return true;
  }
  return false;
}

TEST(RestartProbe, RestartsOnce) {
  const char* dir = std::getenv(kProbeDir);
  if (!dir) GTEST_SKIP() << "runs only inside RestartTest";
  const fs::path marker = fs::path(dir) / "marker", held = fs::path(dir) / "held";
  // The marker tells the two images apart. With no marker, this is the first run: it opens a
  // descriptor, writes the marker and restarts. With a marker, this is the restarted image, which
  // records what it inherited.
  if (!fs::exists(marker)) {
    // A descriptor opened without close-on-exec, like one a library may keep.
    ASSERT_GE(::open(held.c_str(), O_RDWR | O_CREAT, 0600), 0);
    test::write_file(marker, "first");
    const auto args = own_arguments();
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    auto restart = ProcessRestart::capture(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(restart) << restart.error().message();
    const Status done = restart->restart();
    // Reaching this line means restart returned, so the test fails and reports the reason.
    FAIL() << "restart returned: " << done.error().message();
  }
  // The argument count checks that the new image received the same three arguments the child was
  // started with.
  test::write_file(marker, std::string("second ") + (has_open(held) ? "leaked" : "clean") + " " +
                               std::to_string(own_arguments().size()));
}

TEST(RestartTest, ReexecutesTheSameProgramWithTheSameArgumentsAndNoDescriptors) {
  test::TempDir dir;
  test::ScopedEnv probe(kProbeDir, dir.path().string());
  const auto self = own_arguments().at(0);
  // Runs this same binary again, limited to the probe test; the probe folder set just above is
  // what makes the child act.
  const auto run = test::run_tool({self, "--gtest_filter=RestartProbe.*", "--gtest_brief=1"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // "clean" means the descriptor opened without close-on-exec was not open in the restarted image,
  // and 3 counts the program path plus its two options.
  EXPECT_EQ(test::read_file(dir / "marker"), "second clean 3");
}

TEST(RestartTest, RecordsTheExecutableAtStart) {
  const char* argv[] = {"tandrel", "--flag"};
  auto restart = ProcessRestart::capture(2, argv);
  ASSERT_TRUE(restart);
  // The executable is expected to match /proc/self/exe, not the "tandrel" given as argv[0], while
  // the arguments are kept exactly as given.
  EXPECT_EQ(restart->executable(), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(restart->arguments(), (std::vector<std::string>{"tandrel", "--flag"}));
}

}  // namespace
}  // namespace tandrel::shell
