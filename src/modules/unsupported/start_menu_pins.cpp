// Start menu pins of the Windows desktop shell. Not supported here: the
// snapshot looks for the layout file; apply refuses.
#include "modules/unsupported/start_menu_pins.hpp"

#include <sys/stat.h>

#include "modules/module_factories.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "platform/env_paths.hpp"

namespace tandrel::switching {

// The three fields are written as one object. snapshot_current never sets is_windows_11, so it is
// written as false.
json::Value PayloadTraits<modules::StartSnapshot>::to_value(const modules::StartSnapshot& s) {
  json::Value out = json::Value::object();
  out["is_windows_11"] = s.is_windows_11;
  out["layout_path"] = s.layout_path;
  out["layout_present"] = s.layout_present;
  return out;
}

}  // namespace tandrel::switching

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "start_menu_pins";
constexpr std::string_view kLayoutFile =
    "%LOCALAPPDATA%\\Packages\\Microsoft.Windows.StartMenuExperienceHost_cw5n1h2txyewy\\"
    "LocalState\\start2.bin";
constexpr std::string_view kReason =
    "Start menu pinning (Windows 11 start2.bin) is pending on-device validation";

class StartMenuPins final : public unsupported::UnsupportedModule {
 public:
  explicit StartMenuPins(std::shared_ptr<platform::Env> env)
      : UnsupportedModule(kId, "Start Menu Pins", std::move(env)) {}

  // A module built without an environment fails here. Otherwise the variable in kLayoutFile is
  // expanded through the module's Env. layout_present is true only when stat succeeds on that
  // path, so a missing or unreachable file reads as absent. The file itself is never opened.
  Result<ModuleState> snapshot_current() const override {
    const auto env = this->env();
    if (!env) return fail(env.error());
    StartSnapshot snapshot;
    snapshot.layout_path = platform::expand_env_vars(kLayoutFile, **env);
    struct stat st {};
    snapshot.layout_present = ::stat(snapshot.layout_path.c_str(), &st) == 0;
    return switching::make_module_state(kId, snapshot);
  }

  // apply refuses with kReason whatever the profile holds.
  Status apply(const Profile& /*profile*/) const override { return refuse(kReason); }
};

}  // namespace

ModulePtr make_start_menu_pins(const platform::Services& services) {
  // The shared environment is passed on as it is. If it is null, snapshot_current fails instead of
  // reading the process's own variables.
  return std::make_unique<StartMenuPins>(services.env);
}

}  // namespace tandrel::modules
