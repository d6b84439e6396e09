// The bundle's five icon files from the build: each one exists, is the
// format its name says and reads, with standard tools, as pictures of its
// sizes; the 32x32 one is the window icon's picture pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "shell/tray_pictures.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::shell {
namespace {

namespace fs = std::filesystem;

fs::path icons_dir() {
  const char* build = std::getenv("TANDREL_BUILD_DIR");
  return build ? fs::path(build) / "icons" : fs::path();
}

bool have(const char* tool) {
  return test::run_tool({"sh", "-c", std::string("command -v ") + tool}).exit_code == 0;
}

// "WxH" of every picture in the files, sorted.
std::vector<std::string> sizes_of(const std::vector<fs::path>& files) {
  std::vector<std::string> sizes;
  for (const auto& file : files) {
    auto read = test::run_tool({"identify", "-format", "%wx%h\n", file.string()});
    EXPECT_EQ(read.exit_code, 0) << file << ": " << read.output;
    std::istringstream lines(read.output);
    for (std::string line; std::getline(lines, line);) sizes.push_back(line);
  }
  std::ranges::sort(sizes);
  return sizes;
}

// The pictures an Apple icon file holds, extracted as PNG files.
std::vector<fs::path> extracted(const fs::path& icns, const fs::path& into) {
  auto run = test::run_tool({"icns2png", "-x", "-o", into.string(), icns.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(into)) files.push_back(entry.path());
  return files;
}

TEST(BundleIcons, EachFileReadsAsPicturesOfItsSizes) {
  for (const char* tool : {"identify", "icns2png"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  }
  ASSERT_FALSE(icons_dir().empty()) << "TANDREL_BUILD_DIR is not set";
  struct Case {
    const char* name;
    std::string magic;
    std::vector<std::string> sizes;
  };
  const std::vector<Case> cases = {
      {"32x32.png", "\x89PNG", {"32x32"}},
      {"128x128.png", "\x89PNG", {"128x128"}},
      {"128x128@2x.png", "\x89PNG", {"256x256"}},
      {"icon.icns", "icns", {"128x128", "256x256", "32x32", "512x512"}},
      {"icon.ico", std::string("\0\0\1\0", 4), {"128x128", "256x256", "32x32", "64x64"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = icons_dir() / c.name;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(test::read_file(file).substr(0, c.magic.size()), c.magic);
    const bool apple = fs::path(c.name).extension() == ".icns";
    EXPECT_EQ(sizes_of(apple ? extracted(file, dir.path()) : std::vector<fs::path>{file}), c.sizes);
  }
}

TEST(BundleIcons, TheSmallestIsTheWindowIconsPicture) {
  if (!have("convert")) GTEST_SKIP() << "convert is not installed";
  test::TempDir dir;
  const fs::path rgba = dir / "32x32.rgba";
  auto run = test::run_tool(
      {"convert", (icons_dir() / "32x32.png").string(), "-depth", "8", "rgba:" + rgba.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto icon = pictures::default_icon();
  EXPECT_EQ(test::read_file(rgba),
            std::string(reinterpret_cast<const char*>(icon.pixels.data()), icon.pixels.size()));
}

}  // namespace
}  // namespace tandrel::shell
