// Pins folders in the file manager's favourites on systems that offer it.
// Not supported here (the Finder sidebar module reads the same section):
// apply builds the de-duplicated list, then refuses.
#include <set>

#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "platform/env_paths.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "explorer_favs";

class ExplorerFavourites final : public unsupported::UnsupportedModule {
 public:
  explicit ExplorerFavourites(std::shared_ptr<platform::Env> env)
      : UnsupportedModule(kId, "Explorer Favourites", std::move(env)) {}

  Result<ModuleState> snapshot_current() const override {
    return switching::make_module_state(kId, std::vector<std::string>{});
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.explorer_favourites;
    if (!section) return {};
    const auto env = this->env();
    if (!env) return fail(env.error());
    std::vector<std::string> favourites;
    std::set<std::string> seen;
    for (const auto& item : *section) {
      std::string expanded = platform::expand_env_vars(item.path, **env);
      if (trim_white_space(expanded).empty()) continue;
      // The first of several spellings of one folder wins.
      if (!seen.insert(platform::normalize_path(expanded, **env)).second) continue;
      favourites.push_back(std::move(expanded));
    }
    // No file-manager favourites to pin on this system: the list goes.
    return refuse(kId);
  }

  Status revert(const ModuleState& state) const override {
    auto paths = switching::payload<std::vector<std::string>>(state);
    if (!paths) return fail(std::move(paths).error());
    return refuse(kId);
  }

  Status capture_into(ProfileConfig& /*config*/) const override { return {}; }
};

}  // namespace

ModulePtr make_explorer_favourites(const platform::Services& services) {
  return std::make_unique<ExplorerFavourites>(services.env);
}

}  // namespace tandrel::modules
