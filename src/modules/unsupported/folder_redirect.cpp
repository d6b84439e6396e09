// Moves the Desktop and Documents folders to configured places on systems
// that offer it. Not supported here: apply still creates the target folders
// and then reports, in a warning, that the move itself is not available.
#include "modules/unsupported/folder_redirect.hpp"

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "platform/env_paths.hpp"

namespace tandrel::switching {

// Writes both fields through the optional-string traits, so the object always carries both keys.
json::Value PayloadTraits<modules::FolderSnapshot>::to_value(const modules::FolderSnapshot& s) {
  json::Value out = json::Value::object();
  out["desktop"] = PayloadTraits<std::optional<std::string>>::to_value(s.desktop);
  out["documents"] = PayloadTraits<std::optional<std::string>>::to_value(s.documents);
  return out;
}

Result<modules::FolderSnapshot> PayloadTraits<modules::FolderSnapshot>::from_value(
    const json::Value& v) {
  // The callback maps a record position to a field, index 0 to desktop and any other index to
  // documents, so kKeys must keep this order.
  static constexpr std::string_view kKeys[] = {"desktop", "documents"};
  static constexpr json::RecordShape kShape{
      .name = "struct FolderSnapshot", .keys = kKeys, .whole_array = true};
  return decode_payload<modules::FolderSnapshot>(
      v, [](json::ValueSource& s, modules::FolderSnapshot& out) {
        return json::read_record(s, kShape, [&](json::ValueSource& src, std::size_t i) {
          return json::read_optional_string(src, i == 0 ? out.desktop : out.documents);
        });
      });
}

}  // namespace tandrel::switching

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "folder_redirect";
// Log target for this module's warnings.
constexpr std::string_view kTarget = "tandrel_lib::modules::folder_redirect";

// The system's own move of a known folder; this system has none.
Status redirect_known_folder(std::string_view /*folder*/, const std::string& /*target*/) {
  // Always fails with an unsupported error, so every call below ends in its failure branch.
  return fail(TandrelError::unsupported(std::string(kId)));
}

class FolderRedirect final : public unsupported::UnsupportedModule {
 public:
  explicit FolderRedirect(std::shared_ptr<platform::Env> env)
      : UnsupportedModule(kId, "Folder Redirection", std::move(env)) {}

  Result<ModuleState> snapshot_current() const override {
    return switching::make_module_state(kId, FolderSnapshot{});
  }

  // Each folder is handled on its own. An absent or blank value is skipped, and the value is
  // trimmed before expansion. A failure to create one folder only logs a warning and moves on, so
  // apply succeeds even when nothing was created.
  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.folder_redirect;
    if (!section) return {};
    const auto env = this->env();
    if (!env) return fail(env.error());
    // Desktop is always handled before Documents. The pointers refer into the profile's section,
    // which outlives the loop.
    const std::pair<std::string_view, const std::optional<std::string>*> folders[] = {
        {"Desktop", &section->desktop}, {"Documents", &section->documents}};
    for (const auto& [folder, value] : folders) {
      if (!*value) continue;
      const auto trimmed = trim_white_space(**value);
      if (trimmed.empty()) continue;
      const std::string target = platform::expand_env_vars(trimmed, **env);
      if (auto ec = unsupported::create_folder_all(target)) {
        log::warn(kTarget, "could not create redirect target",
                  {{"folder", std::string(folder)}, {"path", target}, {"error", ec.message()}});
        continue;
      }
      // Reached only when the folder was created, and this call always fails here, so each created
      // target gives exactly one warning.
      if (auto moved = redirect_known_folder(folder, target); !moved) {
        log::warn(kTarget, "known-folder redirect failed",
                  {{"folder", std::string(folder)}, {"error", moved.error().message()}});
      }
    }
    return {};
  }

  Status revert(const ModuleState& state) const override {
    // A malformed snapshot is the only way revert can fail.
    auto snapshot = switching::payload<FolderSnapshot>(state);
    if (!snapshot) return fail(std::move(snapshot).error());
    const std::pair<std::string_view, const std::optional<std::string>*> folders[] = {
        {"Desktop", &snapshot->desktop}, {"Documents", &snapshot->documents}};
    for (const auto& [folder, path] : folders) {
      // Nothing can be put back on this system; the refusal is expected
      // and not worth a line.
      if (*path && !(*path)->empty()) (void)redirect_known_folder(folder, **path);
    }
    return {};
  }

  // Leaves the profile config unchanged.
  Status capture_into(ProfileConfig& /*config*/) const override { return {}; }
};

}  // namespace

ModulePtr make_folder_redirect(const platform::Services& services) {
  // Only the environment is passed on; apply uses it to expand variables in the paths.
  return std::make_unique<FolderRedirect>(services.env);
}

}  // namespace tandrel::modules
