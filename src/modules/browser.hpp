#pragma once
// The browser module: finds which of the known browsers are installed and
// what profiles each has, and opens the browser and profile a mode names.
// Detection also answers the page's question of which browsers it may offer.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"
#include "platform/process_runner.hpp"
#include "platform/services.hpp"
#include "platform/system_paths.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

enum class BrowserKind { Chromium, Firefox };

struct BrowserProfile {
  std::string id;    // what the launch passes to the browser
  std::string name;  // what the user sees
  bool operator==(const BrowserProfile&) const = default;
};

struct InstalledBrowser {
  std::string id;
  std::string executable;
  std::vector<BrowserProfile> profiles;
  BrowserKind kind = BrowserKind::Chromium;
  bool operator==(const InstalledBrowser&) const = default;
};

// An installed browser as the page sees it (no executable path).
struct DetectedBrowser {
  std::string id;
  std::string name;
  std::vector<BrowserProfile> profiles;
  bool operator==(const DetectedBrowser&) const = default;
};

struct KnownBrowser {
  std::string_view id;
  std::string_view display_name;
  // Tried in order; %HOME% is expanded, and absolute system paths are
  // re-rooted like every other system path.
  std::array<std::string_view, 2> executables;
  std::string_view profile_index;
  BrowserKind kind;
};

extern const std::array<KnownBrowser, 4> kKnownBrowsers;

// The installed known browsers, in table order, each with its profiles. It
// reads the file system afresh on every call and never fails: a profile
// index that is missing, unreadable or malformed gives no profiles.
std::vector<InstalledBrowser> detect_installed(const platform::Env& env,
                                               const platform::SystemPaths& paths);

// What the page's browser list shows: one entry per installed browser.
std::vector<DetectedBrowser> detect_browsers(const platform::Env& env,
                                             const platform::SystemPaths& paths);
// Compact JSON array of {"id","name","profiles":[{"id","name"}]}.
std::string write_detected_browsers(const std::vector<DetectedBrowser>& browsers);

// Profiles of a Chromium-style "Local State" document, ordered by profile
// directory name; empty when the document cannot be read.
std::vector<BrowserProfile> parse_chromium_profiles(std::string_view text);
// Profiles named in a Firefox-style "profiles.ini", in file order.
std::vector<BrowserProfile> parse_firefox_profiles(std::string_view text);

// The launch arguments for a browser and profile. A Firefox profile that
// begins with "-" is refused: it would be read as an option, not a name.
Result<std::vector<std::string>> browser_launch_arguments(std::string_view browser_id,
                                                          std::string_view profile);

class Browser final : public switching::PlatformModule {
 public:
  explicit Browser(const platform::Services& services)
      : env_(services.env), paths_(services.paths), processes_(services.processes) {}

  std::string_view id() const override { return "browser"; }
  std::string_view name() const override { return "Browser"; }
  bool is_supported() const override { return true; }
  Result<ModuleState> snapshot_current() const override;
  Status apply(const Profile& profile) const override;

 private:
  std::shared_ptr<platform::Env> env_;
  platform::SystemPaths paths_;
  std::shared_ptr<platform::ProcessRunner> processes_;
};

}  // namespace tandrel::modules
