#include "modules/wallpaper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "modules/module_factories.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "platform/linux/standin_desktop_pictures.hpp"
#include "platform/linux/standin_file_urls.hpp"
#include "support/fake_main_thread.hpp"
#include "support/temp_dir.hpp"
#include "switching/module_payload.hpp"

namespace fs = std::filesystem;
using namespace tandrel;
using tandrel::test::InlineMainThread;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;

namespace {

// The stand-in, noting the thread of every call.
class RecordingPictures final : public platform::DesktopPictures {
 public:
  explicit RecordingPictures(fs::path folder) : inner_(std::move(folder)) {}
  // The comma operator runs note() first and then returns the inner result, so every call is
  // recorded, including failing ones.
  std::vector<std::string> screens() override { return note(), inner_.screens(); }
  std::optional<std::string> main_screen() override { return note(), inner_.main_screen(); }
  expected<void, std::string> set_picture_url(const std::string& s, const std::string& u) override {
    return note(), inner_.set_picture_url(s, u);
  }
  std::optional<std::string> picture_url(const std::string& s) override {
    return note(), inner_.picture_url(s);
  }
  // Public so tests can clear it before a step and inspect it after.
  std::vector<std::thread::id> threads;

 private:
  void note() { threads.push_back(std::this_thread::get_id()); }
  platform::StandinDesktopPictures inner_;
};

// Only the wallpaper section is set; everything else keeps its defaults.
Profile with_wallpaper(WallpaperSource source, std::string value) {
  Profile p;
  p.config.wallpaper = WallpaperConfig{source, std::move(value)};
  return p;
}

// Two lower-case digits per byte, high nibble first. The cast to unsigned char keeps bytes of 0x80
// and above from shifting as negatives, so '\xff' gives "ff".
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

class WallpaperModule : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.main_thread = std::make_shared<InlineMainThread>();
    services_.desktop_pictures = pictures_;
    services_.file_urls = std::make_shared<platform::StandinFileUrls>();
    // The cache folder is only named here; FailuresBeforeAnyScreenChanges shows it is not created
    // until a picture must be written.
    module_ = modules::make_wallpaper(services_, (dir_ / "cache/wallpapers").string());
  }
  void screens(std::string_view lines) { write_file(dir_ / "pictures/screens", lines); }
  // "" means the screen's picture was never set.
  std::string url_of(const std::string& screen) {
    const auto f = dir_ / "pictures" / (screen + ".url");
    return fs::exists(f) ? read_file(f) : "";
  }
  // Plain concatenation, so it only suits paths that need no escaping; the test with a space
  // writes the %20 form out itself.
  std::string file_url(const fs::path& p) { return "file://" + p.string(); }

  TempDir dir_;
  // Initialised from dir_, so dir_ must stay declared before it.
  std::shared_ptr<RecordingPictures> pictures_ =
      std::make_shared<RecordingPictures>(dir_ / "pictures");
  platform::Services services_;
  modules::ModulePtr module_;
};

// The whole picture is pinned by its size, the first 54 bytes, the first two pixels and the last
// pixel.
TEST(SolidPicture, BytesOfTheBitmap) {
  const std::string bmp = modules::solid_picture_bmp({0x1e, 0x90, 0xff});
  ASSERT_EQ(bmp.size(), 196662u);
  EXPECT_EQ(hex(bmp.substr(0, 54)),
            "424d360003000000000036000000280000000001000000010000010018000000000000000300130b00"
            "00130b00000000000000000000");
  EXPECT_EQ(hex(bmp.substr(54, 6)), "ff901eff901e");  // blue, green, red
  EXPECT_EQ(hex(bmp.substr(bmp.size() - 3)), "ff901e");
}

// Exactly six hex digits in any case, with at most one leading '#'; the file name always uses
// lower-case digits.
TEST(SolidPicture, ColourValues) {
  for (const char* value : {"#1e90ff", "#1E90FF", "1e90ff"}) {
    const auto rgb = modules::parse_hex_colour(value);
    ASSERT_TRUE(rgb) << value;
    EXPECT_EQ(modules::solid_picture_name(*rgb), "solid-1e90ff.bmp");
  }
  for (const char* value : {"##1e90ff", "#1e90f", "#1e90ffa", "#12345g", "", "#", " 1e90ff"}) {
    EXPECT_EQ(modules::parse_hex_colour(value), std::nullopt) << value;
  }
}

// The first apply writes the picture under its lower-case name and sets the same file URL on both
// screens. The second spelling maps to the same name, so the existing file is reused unread and
// the cache keeps a single entry.
TEST_F(WallpaperModule, ColourIsGeneratedOnceAndSetOnEveryScreen) {
  screens("main\nside\n");
  ASSERT_TRUE(module_->apply(with_wallpaper(WallpaperSource::Color, "#1E90FF")));
  const auto picture = dir_ / "cache/wallpapers/solid-1e90ff.bmp";
  EXPECT_EQ(read_file(picture), modules::solid_picture_bmp({0x1e, 0x90, 0xff}));
  EXPECT_EQ(url_of("main"), file_url(picture));
  EXPECT_EQ(url_of("side"), file_url(picture));

  // Whatever sits under the colour's name is used as it is.
  write_file(picture, "not a picture");
  ASSERT_TRUE(module_->apply(with_wallpaper(WallpaperSource::Color, "1e90ff")));
  EXPECT_EQ(read_file(picture), "not a picture");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir_ / "cache/wallpapers"), fs::directory_iterator()),
      1);
}

TEST_F(WallpaperModule, FailuresBeforeAnyScreenChanges) {
  write_file(dir_ / "pictures/main.url", "file:///old.png");
  write_file(dir_ / "exists.png", "x");
  // The part before the NUL names a real file, yet the expected result is "does not exist", with
  // the full string, NUL included, in the message.
  const std::string nul_path = (dir_ / "exists.png").string() + std::string(1, '\0') + "x";
  struct Case {
    WallpaperSource source;
    std::string value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {WallpaperSource::Url, "https://example.com/a.png",
       "invalid configuration: url wallpaper sources are cached by the managed-config pipeline "
       "(Phase 9); use a file or colour source for now"},
      {WallpaperSource::File, (dir_ / "missing.png").string(),
       "invalid configuration: wallpaper file does not exist: " + (dir_ / "missing.png").string()},
      {WallpaperSource::File, nul_path,
       "invalid configuration: wallpaper file does not exist: " + nul_path},
      {WallpaperSource::Color, "#12345g",
       "invalid configuration: invalid hex colour: \"#12345g\" (expected #RRGGBB)"},
      {WallpaperSource::Color, "a\"b\\\t\n",
       "invalid configuration: invalid hex colour: \"a\\\"b\\\\\\t\\n\" (expected #RRGGBB)"},
      {WallpaperSource::Color, "",
       "invalid configuration: invalid hex colour: \"\" (expected #RRGGBB)"},
  };
  for (const auto& c : cases) {
    const auto result = module_->apply(with_wallpaper(c.source, c.value));
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidConfig);
    EXPECT_EQ(result.error().message(), c.message);
  }
  EXPECT_EQ(url_of("main"), "file:///old.png");
  EXPECT_FALSE(fs::exists(dir_ / "cache"));  // the colour is checked before the folder is made
}

TEST_F(WallpaperModule, FileSourceAndAbsentSection) {
  write_file(dir_ / "my pic.png", "x");
  ASSERT_TRUE(
      module_->apply(with_wallpaper(WallpaperSource::File, (dir_ / "my pic.png").string())));
  EXPECT_EQ(url_of("main"), "file://" + dir_.path().string() + "/my%20pic.png");

  pictures_->threads.clear();
  ASSERT_TRUE(module_->apply(Profile{}));
  EXPECT_TRUE(pictures_->threads.empty());
}

// Screens are set in listed order. "two" refuses, so apply returns that text wrapped as a module
// failure: "one" keeps its change and "three" is never reached.
TEST_F(WallpaperModule, RefusingScreenStopsTheLoop) {
  screens("one\ntwo\nthree\n");
  write_file(dir_ / "pictures/two.refuse", "The operation couldn\xE2\x80\x99t be completed.");
  const auto result = module_->apply(with_wallpaper(WallpaperSource::Color, "#000000"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'wallpaper' failed: The operation couldn\xE2\x80\x99t be completed.");
  EXPECT_NE(url_of("one"), "");  // the screen done first keeps its picture
  EXPECT_EQ(url_of("three"), "");
}

// A file where the cache folder should be makes creating it fail, reported as Io rather than
// InvalidConfig.
TEST_F(WallpaperModule, PicturesFolderCannotBeMade) {
  write_file(dir_ / "cache/wallpapers", "a file in the folder's place");
  const auto result = module_->apply(with_wallpaper(WallpaperSource::Color, "#000000"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

// The snapshot holds the main screen's picture as a decoded path, or null when none is known.
// capture_into stores it as a File source and leaves the config alone for null. revert sets the
// path on every screen as a file URL, re-escaping the space.
TEST_F(WallpaperModule, SnapshotCaptureAndRevert) {
  // No picture known: null, nothing captured, reverting null or "" is a no-op.
  auto state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->module, "wallpaper");
  EXPECT_TRUE(state->data.is_null());
  ProfileConfig config;
  config.wallpaper = WallpaperConfig{WallpaperSource::Color, "#ffffff"};
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.wallpaper->value, "#ffffff");
  ASSERT_TRUE(module_->revert(*state));
  ASSERT_TRUE(module_->revert(ModuleState{"wallpaper", json::Value("")}));
  EXPECT_FALSE(fs::exists(dir_ / "pictures/main.url"));

  // Only the main screen is read.
  screens("main\nside\n");
  write_file(dir_ / "pictures/main.url", "file:///Users/a/Pictures/beach%20day.jpg");
  write_file(dir_ / "pictures/side.url", "file:///other.png");
  state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data, json::Value("/Users/a/Pictures/beach day.jpg"));
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.wallpaper,
            (WallpaperConfig{WallpaperSource::File, "/Users/a/Pictures/beach day.jpg"}));

  // Revert sets the saved path on every screen, without checking it exists.
  write_file(dir_ / "pictures/main.url", "file:///x.png");
  ASSERT_TRUE(module_->revert(*state));
  EXPECT_EQ(url_of("main"), "file:///Users/a/Pictures/beach%20day.jpg");
  EXPECT_EQ(url_of("side"), "file:///Users/a/Pictures/beach%20day.jpg");

  // Anything but a string or null fails decoding.
  const auto bad = module_->revert(ModuleState{"wallpaper", json::Value(5)});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "serialization error: invalid type: integer `5`, expected a string");
}

// A system whose picture URLs give paths as they are written.
class VerbatimUrls final : public platform::FileUrls {
 public:
  // Returns text unchanged in both directions, so the .url content becomes the path as it is.
  std::optional<std::string> absolute_file_url(const std::string& path) override { return path; }
  std::optional<std::string> url_path(const std::string& url) override { return url; }
  std::optional<std::vector<std::uint8_t>> minimal_bookmark(const std::string&) override {
    return std::nullopt;
  }
};

// The module is rebuilt so it is created with the new file_urls. A space plus U+3000 is reported
// by the snapshot as a path, but capture_into treats a whitespace-only path as nothing and leaves
// wallpaper unset.
TEST_F(WallpaperModule, BlankPathIsAPictureButNotCaptured) {
  services_.file_urls = std::make_shared<VerbatimUrls>();
  module_ = modules::make_wallpaper(services_, (dir_ / "cache/wallpapers").string());
  write_file(dir_ / "pictures/main.url", " \xE3\x80\x80");
  const auto state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data, json::Value(" \xE3\x80\x80"));
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_FALSE(config.wallpaper);
}

TEST_F(WallpaperModule, NoMainScreen) {
  // An empty screens list means no main screen: the snapshot is null, not an error.
  screens("");
  const auto state = module_->snapshot_current();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->data.is_null());
}

TEST_F(WallpaperModule, PathThatIsNotUtf8) {
  // Invalid UTF-8 passes decoding as a string and fails later as a module error, not a
  // serialization error.
  const auto result = module_->revert(ModuleState{"wallpaper", json::Value("/a\xff.png")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'wallpaper' failed: wallpaper path is not valid UTF-8");
}

// The queue runs tasks on its own thread, so every recorded call must carry a thread id other than
// the test's.
TEST_F(WallpaperModule, ScreensAreOnlyTouchedOnTheMainThread) {
  auto main = std::make_shared<platform::QueueMainThread>();
  main->start_own_thread();
  services_.main_thread = main;
  module_ = modules::make_wallpaper(services_, (dir_ / "cache/wallpapers").string());

  ASSERT_TRUE(module_->apply(with_wallpaper(WallpaperSource::Color, "#102030")));
  ASSERT_TRUE(module_->snapshot_current());
  // Stopped before reading threads, which that thread appends to.
  main->stop();
  // Guards against the loop below passing vacuously on an empty list.
  ASSERT_FALSE(pictures_->threads.empty());
  for (const auto id : pictures_->threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
