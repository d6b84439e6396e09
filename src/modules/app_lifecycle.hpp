#pragma once
// The app lifecycle module: when a mode is entered it hides or quits the
// running applications the profile names, waits a moment, then opens the
// profile's applications, documents and links through `/usr/bin/open`. All
// of it runs on a detached worker so a switch never waits for applications;
// hiding and quitting run on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/running_apps.hpp"
#include "platform/services.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

// One `auto_close` entry as the pass over running applications uses it.
struct CloseTarget {
  std::string text;  // the match text, lower-cased; never empty
  CloseAction action = CloseAction::Minimise;
  bool operator==(const CloseTarget&) const = default;
};

// The close targets of the list, in order; entries whose lower-cased match
// is empty are left out.
std::vector<CloseTarget> close_targets(const std::vector<AppAction>& actions);

// Hides or quits every running application that the first matching target
// names (a substring of its lower-cased name or bundle identifier).
// Main thread only.
void act_on_windows(platform::RunningApps& apps, const std::vector<CloseTarget>& targets);

// The arguments after `open` for one launch target (already trimmed): a
// link, an application bundle or an existing path alone, a bundle
// identifier after "-b", anything else as an application name after "-a".
// A target beginning with "-" is refused (open would read it as an option)
// unless it is an existing relative path, which is passed as "./<target>".
Result<std::vector<std::string>> open_arguments(std::string_view target);

// The pause before the launches: the setting when present, else 2000 ms.
// Values beyond what a duration holds saturate instead of wrapping.
std::chrono::milliseconds launch_delay(std::optional<std::uint64_t> setting_ms);

struct AppLifecycleOptions {
  static constexpr std::chrono::milliseconds kDefaultToolLimit{30000};
  // Time limit of each `open` run.
  std::chrono::milliseconds tool_limit = kDefaultToolLimit;
  // How the worker pauses (tests replace it).
  std::function<void(std::chrono::milliseconds)> sleep;
};

class AppLifecycle final : public switching::PlatformModule {
 public:
  explicit AppLifecycle(const platform::Services& services, AppLifecycleOptions options = {});

  std::string_view id() const override { return "app_lifecycle"; }
  std::string_view name() const override { return "App Lifecycle"; }
  bool is_supported() const override { return true; }
  Result<ModuleState> snapshot_current() const override;
  Status apply(const Profile& profile) const override;

 private:
  std::shared_ptr<platform::ProcessRunner> processes_;
  std::shared_ptr<platform::MainThread> main_thread_;
  std::shared_ptr<platform::RunningApps> running_apps_;
  std::string open_path_;
  AppLifecycleOptions options_;
};

}  // namespace tandrel::modules
