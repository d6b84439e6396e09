/*
 * Exercises the dock module built by make_dock against a temporary tree: HOME points into it,
 * SystemPaths is rooted there, and killall is a fake tool whose calls are recorded. The module
 * reads and writes the preference plist under home/Library/Preferences. Helpers parse and
 * serialize nodes with libplist and encode Base64 with libsodium, so trees and snapshot text can
 * be compared byte for byte. The tests cover capture into taskbar_pins, apply writing binary tiles
 * and then running killall on cfprefsd and Dock, and snapshot and revert as Base64 of the
 * persistent-apps value. Failure paths are checked for their error text, the file's bytes and an
 * empty killall log.
 */
#include "modules/dock.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "modules/module_factories.hpp"
#include "platform/linux/posix_process_runner.hpp"
#include "platform/linux/standin_file_urls.hpp"
#include "support/fake_tools.hpp"
#include "support/map_env.hpp"
#include "support/plist_bytes.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tandrel;
using tandrel::test::Calls;
using tandrel::test::FakeTools;
using tandrel::test::read_file;
using tandrel::test::TempDir;
using tandrel::test::write_file;
using namespace std::string_literals;

namespace {

// Deleter that lets a unique_ptr own a libplist node and release it with plist_free.
struct PlistFree {
  void operator()(void* p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The return code of plist_from_memory is ignored; if root is left untouched it stays nullptr and
// the Plist holds nothing.
Plist parse(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return Plist(root);
}

// Binary encoding is used to compare whole subtrees, and to build the bytes a snapshot is expected
// to hold.
std::string to_binary(plist_t node) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  return out;
}

std::string base64(const std::string& bytes) {
  // sodium_base64_encoded_len counts the terminating NUL, so the string is one byte longer than
  // the text. For 3 input bytes it is 5, and pop_back trims it to the 4 Base64 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Collects keys in the dict's iteration order, which lets tests check that key order survives a
// rewrite. The loop stops when next_item yields no key, and each key and the iterator are released
// with std::free.
std::vector<std::string> keys(plist_t dict) {
  std::vector<std::string> out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    out.emplace_back(key);
    std::free(key);
  }
  std::free(it);
  return out;
}

std::string string_at(plist_t dict, const char* key) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(plist_dict_get_item(dict, key), &length);
  return text ? std::string(text, length) : "<none>";
}

uint64_t uint_at(plist_t dict, const char* key) {
  // Starts at 0, so an absent value compares as 0.
  uint64_t v = 0;
  plist_get_uint_val(plist_dict_get_item(dict, key), &v);
  return v;
}

std::string data_at(plist_t dict, const char* key) {
  char* bytes = nullptr;
  uint64_t length = 0;
  plist_get_data_val(plist_dict_get_item(dict, key), &bytes, &length);
  // Guards the std::string constructor against a null pointer; length is 0 in that case.
  std::string out(bytes ? bytes : "", length);
  std::free(bytes);
  return out;
}

// Top-level key order of the default fixture, which apply and revert must keep as it was.
std::vector<std::string> fixture_keys() {
  return {"autohide",          "orientation", "persistent-apps",
          "persistent-others", "tilesize",    "mod-count"};
}

class DockModule : public ::testing::Test {
 protected:
  // The services are filled in before make_dock runs, since the module is built from them.
  // Safari.app and Visual Studio Code.app exist under the temporary Applications directory;
  // Gone.app is never created.
  void SetUp() override {
    env_->set("HOME", (dir_ / "home").string());
    fakes_.add_at("killall", dir_ / "root/usr/bin/killall");
    services_.env = env_;
    services_.processes = std::make_shared<platform::PosixProcessRunner>();
    services_.file_urls = std::make_shared<platform::StandinFileUrls>();
    services_.paths = platform::SystemPaths((dir_ / "root").string());
    module_ = modules::make_dock(services_);
    fs::create_directories(apps_ / "Safari.app");
    fs::create_directories(apps_ / "Visual Studio Code.app");
  }

  // Requires TANDREL_TEST_FIXTURES to be set. Overwriting lets a test swap one fixture for
  // another.
  void install_fixture(const char* name = "com.apple.dock.xml.plist") {
    fs::create_directories(prefs_.parent_path());
    fs::copy_file(fs::path(std::getenv("TANDREL_TEST_FIXTURES")) / "dock" / name, prefs_,
                  fs::copy_options::overwrite_existing);
  }
  Plist dock() { return parse(read_file(prefs_)); }
  plist_t apps(const Plist& d) { return plist_dict_get_item(d.get(), "persistent-apps"); }
  Profile with_pins(std::vector<PinnedApp> pins) {
    Profile p;
    p.config.taskbar_pins = std::move(pins);
    return p;
  }
  std::string app(const char* name) { return (apps_ / name).string(); }

  TempDir dir_;
  fs::path apps_ = dir_ / "Applications";
  fs::path prefs_ = dir_ / "home/Library/Preferences/com.apple.dock.plist";
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  FakeTools fakes_{dir_ / "fakes"};
  platform::Services services_;
  modules::ModulePtr module_;
};

TEST(DockTilePath, UrlTextToPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///Applications/Visual%20Studio%20Code.app/", "/Applications/Visual Studio Code.app"},
      {"/Applications/A%2fB.app%2F", "/Applications/A/B.app/"},  // decoded after the slashes go
      {"file:///a%zz%4", "/a%zz%4"},
      {"file:///Caf%c3%a9", "/Caf\xC3\xA9"},
      {"file:///bad%FF", "/bad\xEF\xBF\xBD"},
      {"file://", ""},
      {"file:/", "file:"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(modules::dock_tile_path(url), path) << url;
}

// Capture drops the trailing slash and decodes escapes, as the expected pins show.
TEST_F(DockModule, CapturesTheFilePinsOfAnXmlFile) {
  install_fixture();
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.taskbar_pins, (std::vector<PinnedApp>{
                                     {"Visual Studio Code", "/Applications/Visual Studio Code.app"},
                                     {"Caf\xC3\xA9", "/System/Applications/Caf\xC3\xA9/Bar.app"},
                                 }));
}

TEST_F(DockModule, ApplyWritesTilesInBinaryAndRestartsTheDock) {
  install_fixture();
  ::chmod(prefs_.c_str(), 0600);
  // The doubled trailing slash on Safari must be normalised, and Gone.app does not exist, so only
  // two tiles are expected.
  ASSERT_TRUE(module_->apply(with_pins({
      {"Safari", app("Safari.app") + "//"},
      {"Gone", app("Gone.app")},
      {"Code", app("Visual Studio Code.app")},
  })));

  const std::string bytes = read_file(prefs_);
  EXPECT_EQ(bytes.substr(0, 8), "bplist00");
  struct stat st {};
  ASSERT_EQ(::stat(prefs_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // cfprefsd is signalled before Dock.
  EXPECT_EQ(fakes_.calls("killall"), (Calls{{"cfprefsd"}, {"Dock"}}));

  const auto written = dock();
  EXPECT_EQ(keys(written.get()), fixture_keys());  // other keys kept, in their order
  EXPECT_EQ(string_at(written.get(), "orientation"), "bottom");
  ASSERT_EQ(plist_array_get_size(apps(written)), 2u);

  plist_t tile = plist_array_get_item(apps(written), 0);
  EXPECT_EQ(keys(tile), (std::vector<std::string>{"tile-data", "tile-type"}));
  EXPECT_EQ(string_at(tile, "tile-type"), "file-tile");
  plist_t data = plist_dict_get_item(tile, "tile-data");
  EXPECT_EQ(keys(data), (std::vector<std::string>{"book", "file-data", "file-label", "file-type"}));
  EXPECT_EQ(string_at(data, "file-label"), "Safari");
  EXPECT_EQ(uint_at(data, "file-type"), 41u);
  // The book data must begin with the four bytes "book".
  EXPECT_EQ(data_at(data, "book").substr(0, 4), "book");
  plist_t file = plist_dict_get_item(data, "file-data");
  EXPECT_EQ(keys(file), (std::vector<std::string>{"_CFURLString", "_CFURLStringType"}));
  // The URL ends in exactly one slash even though the pin ended in "//".
  EXPECT_EQ(string_at(file, "_CFURLString"), "file://" + app("Safari.app") + "/");
  EXPECT_EQ(uint_at(file, "_CFURLStringType"), 15u);

  plist_t code = plist_dict_get_item(plist_array_get_item(apps(written), 1), "tile-data");
  // Spaces in the path are percent-encoded as %20.
  EXPECT_EQ(string_at(plist_dict_get_item(code, "file-data"), "_CFURLString"),
            "file://" + apps_.string() + "/Visual%20Studio%20Code.app/");

  // Written tiles read back with the same names and paths, without trailing slashes.
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  EXPECT_EQ(config.taskbar_pins, (std::vector<PinnedApp>{{"Safari", app("Safari.app")},
                                                         {"Code", app("Visual Studio Code.app")}}));
}

// A missing app, a path of slashes only, and a path with an embedded NUL are all refused.
// persistent-apps is still written as an empty array, and the Dock is still restarted.
TEST_F(DockModule, PinsThatAllFailEmptyTheDock) {
  install_fixture();
  ASSERT_TRUE(module_->apply(with_pins({{"Gone", app("Gone.app")},
                                        {"Root", "///"},
                                        {"Nul", app("Safari.app") + std::string(1, '\0') + "x"}})));
  const auto written = dock();
  ASSERT_EQ(plist_get_node_type(apps(written)), PLIST_ARRAY);
  EXPECT_EQ(plist_array_get_size(apps(written)), 0u);
  EXPECT_EQ(fakes_.calls("killall"), (Calls{{"cfprefsd"}, {"Dock"}}));
}

TEST_F(DockModule, AbsentOrEmptyPinsLeaveTheDockAlone) {
  // No preference file at all: it is not even read.
  ASSERT_TRUE(module_->apply(Profile{}));
  ASSERT_TRUE(module_->apply(with_pins({})));
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

// Errors are checked in order: a missing file, then a root that is not a dictionary, then three
// byte strings that each have their own reason text. After each junk case the file must still hold
// exactly what was written.
TEST_F(DockModule, UnreadableFilesFailWithoutRestarting) {
  const std::string path = prefs_.string();
  const auto pins = with_pins({{"Safari", app("Safari.app")}});
  auto result = module_->apply(pins);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'dock' failed: could not read " + path + ": No such file or directory");

  install_fixture("not-a-dictionary.xml.plist");
  result = module_->apply(pins);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "module 'dock' failed: com.apple.dock is not a dictionary");

  const std::vector<std::pair<std::string, std::string>> junk = {
      {"", "the file is empty"},
      {"bplist00 broken", "malformed binary property list"},
      {"<plist><dict>", "not a property list"},
  };
  for (const auto& [bytes, reason] : junk) {
    write_file(prefs_, bytes);
    result = module_->apply(pins);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "module 'dock' failed: " + path + " is not a readable property list: " + reason);
    EXPECT_EQ(read_file(prefs_), bytes);
  }
  // On a junk file, snapshot fails while capture succeeds but leaves the pins unset.
  EXPECT_FALSE(module_->snapshot_current());
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));  // capture never fails
  EXPECT_FALSE(config.taskbar_pins);
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

TEST_F(DockModule, SnapshotAndRestoreRoundTrip) {
  install_fixture();
  const auto baseline = module_->snapshot_current();
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->module, "dock");
  ASSERT_TRUE(baseline->data.is_string());
  const auto original = dock();
  // The snapshot holds only the persistent-apps value: its binary encoding, then Base64.
  EXPECT_EQ(baseline->data.get<std::string>(), base64(to_binary(apps(original))));

  ASSERT_TRUE(module_->apply(with_pins({{"Safari", app("Safari.app")}})));
  ASSERT_TRUE(module_->revert(*baseline));
  const auto restored = dock();
  EXPECT_EQ(keys(restored.get()), fixture_keys());
  // Revert puts back the saved subtree while keeping the other keys in their order.
  EXPECT_EQ(to_binary(apps(restored)), to_binary(apps(original)));
  // Four calls: two from apply and two from revert.
  EXPECT_EQ(fakes_.calls("killall").size(), 4u);
}

// With no persistent-apps key, the snapshot is an empty array. Revert then adds the key after the
// existing tilesize.
TEST_F(DockModule, MissingKeySnapshotsAnEmptyArray) {
  fs::create_directories(prefs_.parent_path());
  Plist empty_dict(plist_new_dict());
  plist_dict_set_item(empty_dict.get(), "tilesize", plist_new_uint(30));
  write_file(prefs_, to_binary(empty_dict.get()));

  const auto baseline = module_->snapshot_current();
  ASSERT_TRUE(baseline);
  Plist empty_array(plist_new_array());
  EXPECT_EQ(baseline->data.get<std::string>(), base64(to_binary(empty_array.get())));

  ASSERT_TRUE(module_->revert(*baseline));
  const auto written = dock();
  EXPECT_EQ(keys(written.get()), (std::vector<std::string>{"tilesize", "persistent-apps"}));
  EXPECT_EQ(plist_array_get_size(apps(written)), 0u);
}

// Revert accepts a value of any plist type, given as XML text as well as binary.
TEST_F(DockModule, RestoreTakesAnyValueAndXmlText) {
  install_fixture();
  Plist text(plist_new_string("odd"));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(text.get(), &xml, &length);
  const std::string xml_text(xml, length);
  plist_to_xml_free(xml);

  ASSERT_TRUE(module_->revert(ModuleState{"dock", json::Value(base64(xml_text))}));
  EXPECT_EQ(string_at(dock().get(), "persistent-apps"), "odd");
}

TEST_F(DockModule, BadBaselinesFailBeforeTheFileIsRead) {
  // No preference file: the saved text is refused first.
  for (const std::string text :
       {"QQ", "QR==", "QUFB\n", " QUFB", "QUFB====", "QU-B", "not base64!"}) {
    const auto result = module_->revert(ModuleState{"dock", json::Value(text)});
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message(),
              "module 'dock' failed: the saved Dock state is not valid Base64")
        << text;
  }
  // Well-formed Base64 whose bytes are not a property list fails at the next stage, with its own
  // message.
  auto result = module_->revert(ModuleState{"dock", json::Value("QUFB")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "module 'dock' failed: the saved Dock state is not a property list: not a property "
            "list");

  // Empty text succeeds without error, while a JSON null fails at deserialization with a
  // serialization error rather than a module error.
  EXPECT_TRUE(module_->revert(ModuleState{"dock", json::Value("")}));
  result = module_->revert(ModuleState{"dock", json::Value(nullptr)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "serialization error: invalid type: null, expected a string");
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

// The preference path becomes a symlink to a file elsewhere. Apply must write through to the
// target, leave the link in place, and leave no extra entry in Preferences.
TEST_F(DockModule, WritingThroughALinkKeepsTheLink) {
  install_fixture();
  const auto real = dir_ / "dotfiles/dock.plist";
  fs::create_directories(real.parent_path());
  fs::rename(prefs_, real);
  fs::create_symlink(real, prefs_);

  ASSERT_TRUE(module_->apply(with_pins({{"Safari", app("Safari.app")}})));
  EXPECT_TRUE(fs::is_symlink(prefs_));
  EXPECT_EQ(read_file(real).substr(0, 8), "bplist00");
  // The directory should hold only the link itself.
  const auto dir_entries = std::distance(fs::directory_iterator(prefs_.parent_path()), {});
  EXPECT_EQ(dir_entries, 1);  // no temporary file left behind
}

TEST_F(DockModule, HostileFilesAreRefusedBeforeAnythingIsCopiedOrWritten) {
  // A NUL byte inside a <string>, and nesting libplist would recurse through
  // until the stack runs out, in both forms.
  const std::string nul_in_string = "<plist><dict><key>persistent-apps</key><array><string>A"s +
                                    '\0' + "BCDEFGH</string></array></dict></plist>";
  const std::string arrays = test::nested_xml(100000);
  // Drops 7 leading and 8 trailing characters of the nested text before splicing the nesting in as
  // the persistent-apps value.
  const std::string deep_xml = "<plist><dict><key>persistent-apps</key>" +
                               arrays.substr(7, arrays.size() - 15) + "</dict></plist>";
  // Each input must fail as unreadable before anything is written. Snapshot must fail too, while
  // capture succeeds with no pins, and the file's bytes must stay as written.
  for (const std::string& bytes : {nul_in_string, deep_xml, test::nested_bplist(200)}) {
    write_file(prefs_, bytes);
    auto applied = module_->apply(with_pins({{"Safari", app("Safari.app")}}));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), ErrorKind::ModuleFailed);
    EXPECT_TRUE(applied.error().message().starts_with("module 'dock' failed: " + prefs_.string() +
                                                      " is not a readable property list: "))
        << applied.error().message();
    EXPECT_FALSE(module_->snapshot_current());
    ProfileConfig config;
    ASSERT_TRUE(module_->capture_into(config));
    EXPECT_FALSE(config.taskbar_pins);
    EXPECT_EQ(read_file(prefs_), bytes);
  }
  // A saved baseline is read the same way.
  const auto restored =
      module_->revert(ModuleState{"dock", json::Value(base64(test::nested_bplist(200)))});
  ASSERT_FALSE(restored);
  // The reported limit is 32 levels, which the 200-deep binary nesting exceeds.
  EXPECT_EQ(restored.error().message(),
            "module 'dock' failed: the saved Dock state is not a property list: nesting deeper "
            "than 32 levels");
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

TEST_F(DockModule, CaptureStoresNoPinWithANulByte) {
  fs::create_directories(prefs_.parent_path());
  // %00 in the first URL decodes to a NUL byte, so only that tile is skipped and the Good tile is
  // kept.
  write_file(prefs_,
             "<plist><dict><key>persistent-apps</key><array>"
             "<dict><key>tile-data</key><dict><key>file-label</key><string>Bad</string>"
             "<key>file-data</key><dict><key>_CFURLString</key>"
             "<string>file:///Applications/A%00B.app/</string></dict></dict></dict>"
             "<dict><key>tile-data</key><dict><key>file-label</key><string>Good</string>"
             "<key>file-data</key><dict><key>_CFURLString</key>"
             "<string>file:///Applications/Good.app/</string></dict></dict></dict>"
             "</array></dict></plist>");
  ProfileConfig config;
  ASSERT_TRUE(module_->capture_into(config));
  ASSERT_TRUE(config.taskbar_pins);
  EXPECT_EQ(*config.taskbar_pins, (std::vector<PinnedApp>{{"Good", "/Applications/Good.app"}}));
}

// HOME is unset, empty or ".", and none of these is absolute. The working directory is moved into
// home so that a relative path would land on the fixture, and it is restored at the end.
TEST_F(DockModule, WithoutAnAbsoluteHomeThereIsNoDockFile) {
  // A file the old relative path would have named: never read nor written.
  const auto cwd = fs::current_path();
  install_fixture();
  fs::current_path(dir_ / "home");
  const std::string before = read_file(prefs_);
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(".")}) {
    auto env = std::make_shared<test::MapEnv>();
    if (home) env->set("HOME", *home);
    services_.env = env;
    const auto module = modules::make_dock(services_);
    ProfileConfig config;
    EXPECT_TRUE(module->capture_into(config));
    EXPECT_FALSE(config.taskbar_pins);
    const auto applied = module->apply(with_pins({{"Safari", app("Safari.app")}}));
    // Turning success into "applied" makes an unexpected success show up in the mismatch message.
    EXPECT_EQ(applied ? "applied" : applied.error().message(),
              "module 'dock' failed: HOME is not set to an absolute path");
    EXPECT_FALSE(module->snapshot_current());
  }
  fs::current_path(cwd);
  // The fixture's bytes must be unchanged after every HOME variant.
  EXPECT_EQ(read_file(prefs_), before);
  EXPECT_TRUE(fakes_.calls("killall").empty());
}

}  // namespace
