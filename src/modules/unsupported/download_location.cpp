// Sets the system's download folder on systems that offer it. Not supported
// here: apply checks and creates the folder, then refuses.
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "platform/env_paths.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "download_location";

class DownloadLocation final : public unsupported::UnsupportedModule {
 public:
  explicit DownloadLocation(std::shared_ptr<platform::Env> env)
      : UnsupportedModule(kId, "Download Location", std::move(env)) {}

  Result<ModuleState> snapshot_current() const override {
    return switching::make_module_state(kId, std::optional<std::string>{});
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.folder_redirect;
    if (!section || !section->downloads) return {};
    // The blank check looks at the trimmed text, but the folder keeps the
    // text exactly as expanded.
    const auto env = this->env();
    if (!env) return fail(env.error());
    const std::string target = platform::expand_env_vars(*section->downloads, **env);
    if (trim_white_space(target).empty()) {
      return fail(TandrelError::invalid_config("download location path is empty"));
    }
    if (auto ec = unsupported::create_folder_all(target)) return fail(TandrelError::io(ec));
    return refuse(kId);
  }

  Status revert(const ModuleState& state) const override {
    auto path = switching::payload<std::optional<std::string>>(state);
    if (!path) return fail(std::move(path).error());
    if (!*path || (*path)->empty()) return {};
    return refuse(kId);
  }
};

}  // namespace

ModulePtr make_download_location(const platform::Services& services) {
  return std::make_unique<DownloadLocation>(services.env);
}

}  // namespace tandrel::modules
