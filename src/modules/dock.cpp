// The Dock module: replaces the pinned apps in the Dock's preference file
// and restarts the preferences daemon and the Dock so they take the file up.

#include "modules/dock.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

#include "core/text.hpp"
#include "crypto/base64.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/file_urls.hpp"
#include "platform/property_list.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "dock";
constexpr std::string_view kPreferenceFile = "Library/Preferences/com.apple.dock.plist";
constexpr const char* kPinsKey = "persistent-apps";
// Far above any real Dock file; keeps a stray huge file from being loaded.
constexpr std::uintmax_t kMaxPreferenceBytes = platform::kMaxPlistBytes;
constexpr std::chrono::milliseconds kKillallTimeout{30000};

using platform::PlistPtr;

struct BinaryFree {
  void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};

TandrelError dock_error(std::string detail) {
  return TandrelError::module(kId, detail);
}

// The node as a string, when it is one.
std::optional<std::string> string_value(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string(text, length);
}

plist_t dict_item(plist_t dict, const char* key, plist_type type) {
  plist_t item = plist_dict_get_item(dict, key);
  return item && plist_get_node_type(item) == type ? item : nullptr;
}

Result<std::string> encode_binary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::unique_ptr<char, BinaryFree> owned(bytes);
  if (!bytes || length == 0) {
    return fail(dock_error("could not encode the value as a binary property list"));
  }
  return std::string(bytes, length);
}

class Dock final : public switching::PlatformModule {
 public:
  explicit Dock(const platform::Services& services)
      : env_(services.env),
        processes_(services.processes),
        urls_(services.file_urls),
        killall_(services.paths.resolve("/usr/bin/killall")) {}

  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Dock"; }
  bool is_supported() const override { return true; }

  Result<ModuleState> snapshot_current() const override {
    auto text = snapshot();
    if (!text) return fail(std::move(text.error()));
    return switching::make_module_state(kId, *text);
  }

  // An absent or empty list leaves the Dock alone; the file is not even read.
  Status apply(const Profile& profile) const override {
    const auto& pins = profile.config.taskbar_pins;
    if (!pins || pins->empty()) return {};
    return set_pins(*pins);
  }

  Status revert(const ModuleState& state) const override {
    auto text = switching::payload<std::string>(state);
    if (!text) return fail(std::move(text.error()));
    if (text->empty()) return {};
    return restore(*text);
  }

  Status capture_into(ProfileConfig& config) const override {
    auto pins = current_pins();
    if (!pins.empty()) config.taskbar_pins = std::move(pins);
    return {};
  }

 private:
  // Without a usable HOME there is no Dock file: a relative path would name a
  // file under whatever the working directory is.
  Result<std::filesystem::path> dock_plist() const {
    if (!env_) return fail(dock_error("no environment service"));
    const auto home = env_->get("HOME");
    if (!home || home->empty() || home->front() != '/') {
      return fail(dock_error("HOME is not set to an absolute path"));
    }
    return std::filesystem::path(*home) / kPreferenceFile;
  }

  // The file's top-level dictionary.
  Result<PlistPtr> read_dock() const {
    auto path = dock_plist();
    if (!path) return fail(std::move(path.error()));
    const std::string shown = path->string();
    if (shown.find('\0') != std::string::npos) {
      return fail(dock_error("could not read " + lossy_utf8(shown) + ": path holds a NUL byte"));
    }
    auto bytes = platform::read_bounded_file(shown, {.max_bytes = kMaxPreferenceBytes});
    if (!bytes) return fail(dock_error("could not read " + shown + ": " + bytes.error().message()));
    auto root = platform::parse_property_list(*bytes);
    if (!root) {
      return fail(dock_error(shown + " is not a readable property list: " + root.error()));
    }
    if (plist_get_node_type(root->get()) != PLIST_DICT) {
      return fail(dock_error("com.apple.dock is not a dictionary"));
    }
    return std::move(*root);
  }

  // Writes the file in one step, then restarts the preferences daemon and
  // the Dock. A failed write restarts nothing and leaves the old file whole.
  Status write_and_reload(plist_t dict) const {
    auto bytes = encode_binary(dict);
    if (!bytes) return fail(std::move(bytes.error()));
    const auto path = dock_plist();
    if (!path) return fail(std::move(path.error()));
    if (auto ec = platform::replace_file_atomically(*path, *bytes)) {
      return fail(
          dock_error("could not write " + lossy_utf8(path->string()) + ": " + ec.message()));
    }
    for (const char* process : {"cfprefsd", "Dock"}) {
      platform::ProcessRequest request;
      request.program = killall_;
      request.args = {process};
      request.stdout_mode = platform::StreamMode::Inherit;
      request.stderr_mode = platform::StreamMode::Inherit;
      request.inherit_stdin = true;
      request.timeout = kKillallTimeout;
      // Whether the restart started or how it ended does not change the
      // outcome: the file is already written.
      (void)processes_->run(request);
    }
    return {};
  }

  // One Dock tile for the pin; none when the path gives no URL or no
  // bookmark (the file does not exist).
  PlistPtr tile(const PinnedApp& pin) const {
    std::string path = pin.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto url = urls_->absolute_file_url(path);
    if (!url) return nullptr;
    const auto book = urls_->minimal_bookmark(path);
    if (!book || book->empty()) return nullptr;

    plist_t file_data = plist_new_dict();
    plist_dict_set_item(file_data, "_CFURLString", plist_new_string(url->c_str()));
    plist_dict_set_item(file_data, "_CFURLStringType", plist_new_uint(15));

    plist_t tile_data = plist_new_dict();
    plist_dict_set_item(tile_data, "book",
                        plist_new_data(reinterpret_cast<const char*>(book->data()), book->size()));
    plist_dict_set_item(tile_data, "file-data", file_data);
    plist_dict_set_item(tile_data, "file-label", plist_new_string(pin.name.c_str()));
    plist_dict_set_item(tile_data, "file-type", plist_new_uint(41));

    PlistPtr tile(plist_new_dict());
    plist_dict_set_item(tile.get(), "tile-data", tile_data);
    plist_dict_set_item(tile.get(), "tile-type", plist_new_string("file-tile"));
    return tile;
  }

  // Pins whose file is missing are dropped without a word; when all are,
  // the Dock is written with no pinned apps.
  Status set_pins(const std::vector<PinnedApp>& pins) const {
    PlistPtr tiles(plist_new_array());
    for (const auto& pin : pins) {
      if (auto t = tile(pin)) plist_array_append_item(tiles.get(), t.release());
    }
    auto dock = read_dock();
    if (!dock) return fail(std::move(dock.error()));
    plist_dict_set_item(dock->get(), kPinsKey, tiles.release());
    return write_and_reload(dock->get());
  }

  std::vector<PinnedApp> current_pins() const {
    std::vector<PinnedApp> pins;
    auto dock = read_dock();
    if (!dock) return pins;
    plist_t apps = dict_item(dock->get(), kPinsKey, PLIST_ARRAY);
    if (!apps) return pins;
    const uint32_t count = plist_array_get_size(apps);
    for (uint32_t i = 0; i < count; ++i) {
      plist_t entry = plist_array_get_item(apps, i);
      if (!entry || plist_get_node_type(entry) != PLIST_DICT) continue;
      plist_t tile_data = dict_item(entry, "tile-data", PLIST_DICT);
      if (!tile_data) continue;
      const auto label = string_value(plist_dict_get_item(tile_data, "file-label"));
      plist_t file_data = dict_item(tile_data, "file-data", PLIST_DICT);
      if (!label || !file_data) continue;
      const auto url = string_value(plist_dict_get_item(file_data, "_CFURLString"));
      if (!url) continue;
      // A NUL byte (a "%00" in the URL) never reaches a stored profile.
      auto path = dock_tile_path(*url);
      if (label->find('\0') != std::string::npos || path.find('\0') != std::string::npos) continue;
      pins.push_back(PinnedApp{*label, std::move(path)});
    }
    return pins;
  }

  Result<std::string> snapshot() const {
    auto dock = read_dock();
    if (!dock) return fail(std::move(dock.error()));
    plist_t apps = plist_dict_get_item(dock->get(), kPinsKey);
    PlistPtr copy(apps ? plist_copy(apps) : plist_new_array());
    auto bytes = encode_binary(copy.get());
    if (!bytes) return fail(std::move(bytes.error()));
    return crypto::base64_encode(*bytes);
  }

  // The saved text is checked in full before the preference file is read.
  Status restore(const std::string& text) const {
    const auto bytes = crypto::base64_decode(text);
    if (!bytes) return fail(dock_error("the saved Dock state is not valid Base64"));
    auto saved = platform::parse_property_list(*bytes);
    if (!saved) {
      return fail(dock_error("the saved Dock state is not a property list: " + saved.error()));
    }
    auto dock = read_dock();
    if (!dock) return fail(std::move(dock.error()));
    plist_dict_set_item(dock->get(), kPinsKey, saved->release());
    return write_and_reload(dock->get());
  }

  std::shared_ptr<platform::Env> env_;
  std::shared_ptr<platform::ProcessRunner> processes_;
  std::shared_ptr<platform::FileUrls> urls_;
  std::string killall_;
};

}  // namespace

std::string dock_tile_path(std::string_view url_text) {
  if (url_text.size() >= 7 && url_text.substr(0, 7) == "file://") url_text.remove_prefix(7);
  while (!url_text.empty() && url_text.back() == '/') url_text.remove_suffix(1);
  return lossy_utf8(text::percent_decode(url_text));
}

ModulePtr make_dock(const platform::Services& services) {
  return std::make_unique<Dock>(services);
}

}  // namespace tandrel::modules
