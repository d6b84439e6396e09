// Taskbar pins of the Windows desktop shell. Not supported here: the
// snapshot lists the pin folder; apply refuses.
#include "modules/unsupported/taskbar_pins.hpp"

#include <dirent.h>

#include <algorithm>

#include "modules/module_factories.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "platform/env_paths.hpp"
#include "platform/utf8_check.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "taskbar";
constexpr std::string_view kPinFolder =
    "%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
constexpr std::string_view kPinExtension = "lnk";
constexpr std::string_view kReason =
    "taskbar pinning is restricted by Windows; module pending on-device validation";

class TaskbarPins final : public unsupported::UnsupportedModule {
 public:
  explicit TaskbarPins(std::shared_ptr<platform::Env> env)
      : UnsupportedModule(kId, "Taskbar Pins", std::move(env)) {}

  // A missing environment fails the snapshot. Otherwise the state is the sorted list of pin names.
  Result<ModuleState> snapshot_current() const override {
    const auto env = this->env();
    if (!env) return fail(env.error());
    return switching::make_module_state(kId, current_taskbar_pins(**env));
  }

  Status apply(const Profile& /*profile*/) const override { return refuse(kReason); }
};

}  // namespace

std::vector<std::string> current_taskbar_pins(const platform::Env& env) {
  std::vector<std::string> pins;
  const std::string folder = platform::expand_env_vars(kPinFolder, env);
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, not an error, so the snapshot still
  // succeeds.
  if (!dir) return pins;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    // The extension follows the last dot; a name whose only dot leads it
    // has none.
    const auto dot = file_name.rfind('.');
    // Example: "Files.lnk" has its dot at 5, so the extension is "lnk" and the stem is "Files".
    // "a.b.lnk" gives the stem "a.b". ".lnk" has its dot at 0, so it is skipped. "x.LNK" is
    // skipped because the comparison is exact.
    if (dot == std::string_view::npos || dot == 0) continue;
    if (file_name.substr(dot + 1) != kPinExtension) continue;
    const std::string_view stem = file_name.substr(0, dot);
    // A stem that is not valid UTF-8 is dropped, so every stored name is valid text.
    if (!platform::is_valid_utf8(stem)) continue;
    pins.emplace_back(stem);
  }
  ::closedir(dir);
  // readdir returns entries in no fixed order, so sorting makes snapshots of the same folder
  // compare equal.
  std::sort(pins.begin(), pins.end());
  return pins;
}

ModulePtr make_taskbar_pins(const platform::Services& services) {
  return std::make_unique<TaskbarPins>(services.env);
}

}  // namespace tandrel::modules
