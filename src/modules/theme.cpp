// The theme module: reads the system appearance with `defaults` and sets it
// by asking System Events through `osascript`.

#include <chrono>

#include "core/text.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "theme";

// The script is one of two fixed texts; nothing from the settings ever goes
// into it.
constexpr std::string_view kSetDarkScript =
    "tell application \"System Events\" to tell appearance preferences to set dark mode to true";
constexpr std::string_view kSetLightScript =
    "tell application \"System Events\" to tell appearance preferences to set dark mode to false";

// A tool that hangs (an Automation prompt left open, a stuck daemon) must not
// hold the switch for ever.
constexpr std::chrono::milliseconds kToolTimeout{30000};

class Theme final : public switching::PlatformModule {
 public:
  explicit Theme(const platform::Services& services) : processes_(services.processes) {}

  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Theme (light/dark)"; }
  bool is_supported() const override { return true; }

  Result<ModuleState> snapshot_current() const override {
    auto appearance = current_appearance();
    if (!appearance) return fail(std::move(appearance.error()));
    return switching::make_module_state(kId, std::optional<Appearance>(*appearance));
  }

  // Runs the script every time, even when the system already shows the
  // wanted appearance.
  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.theme;
    if (!section) return {};
    return set_appearance(section->appearance == Appearance::Dark);
  }

  Status revert(const ModuleState& state) const override {
    auto appearance = switching::payload<std::optional<Appearance>>(state);
    if (!appearance) return fail(std::move(appearance.error()));
    if (!*appearance) return {};
    return set_appearance(**appearance == Appearance::Dark);
  }

  std::string_view captures_from() const override {
    return "the appearance, from `defaults read -g AppleInterfaceStyle` (defaults on PATH)";
  }

  Status capture_into(ProfileConfig& config) const override {
    auto appearance = current_appearance();
    if (!appearance) return fail(std::move(appearance.error()));
    config.theme = ThemeConfig{*appearance};
    return {};
  }

 private:
  // The tool fails when the key is absent, which is the light appearance;
  // only a clean "Dark" answer means dark.
  Result<Appearance> current_appearance() const {
    platform::ProcessRequest request;
    request.program = "defaults";
    request.args = {"read", "-g", "AppleInterfaceStyle"};
    request.timeout = kToolTimeout;
    auto run = processes_->run(request);
    if (!run) return fail(TandrelError::module(kId, run.error().detail()));
    // A run ended by the time limit says nothing about the appearance; a
    // guess would be stored as the user's baseline for good.
    if (run->timed_out) return fail(TandrelError::module(kId, "defaults read timed out"));
    if (!run->success()) return Appearance::Light;
    const std::string out = lossy_utf8(run->stdout_text);
    return text::equals_ignoring_ascii_case(trim_white_space(out), "dark") ? Appearance::Dark
                                                                           : Appearance::Light;
  }

  Status set_appearance(bool dark) const {
    platform::ProcessRequest request;
    request.program = "osascript";
    request.args = {"-e", std::string(dark ? kSetDarkScript : kSetLightScript)};
    request.timeout = kToolTimeout;
    auto run = processes_->run(request);
    if (!run) return fail(TandrelError::module(kId, run.error().detail()));
    if (run->success()) return {};
    const std::string detail = run->timed_out
                                   ? std::string("timed out")
                                   : std::string(trim_white_space(lossy_utf8(run->stderr_text)));
    return fail(TandrelError::module(kId, "System Events set-appearance failed: " + detail));
  }

  std::shared_ptr<platform::ProcessRunner> processes_;
};

}  // namespace

ModulePtr make_theme(const platform::Services& services) {
  return std::make_unique<Theme>(services);
}

}  // namespace tandrel::modules
