// Moves the Desktop and Documents folders to configured places on systems
// that offer it. Not supported here: apply still creates the target folders
// and then reports, in a warning, that the move itself is not available.
#include "modules/folder_redirect.hpp"

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/unsupported_common.hpp"
#include "platform/env_paths.hpp"

namespace tandrel::switching {

// Both paths are written under their field names, each through the optional-string traits.
json::Value PayloadTraits<modules::FolderSnapshot>::to_value(const modules::FolderSnapshot& s) {
  json::Value out = json::Value::object();
  out["desktop"] = PayloadTraits<std::optional<std::string>>::to_value(s.desktop);
  out["documents"] = PayloadTraits<std::optional<std::string>>::to_value(s.documents);
  return out;
}

// Accepts either an object keyed by field name or a two-element array in field order; any other
// JSON type fails.
Result<modules::FolderSnapshot> PayloadTraits<modules::FolderSnapshot>::from_value(
    const json::Value& v) {
  constexpr std::string_view kExpected = "struct FolderSnapshot with 2 elements";
  modules::FolderSnapshot out;
  if (v.is_object()) {
    // Members are visited in key order, as the reader does.
    for (const auto& [key, item] : v.items()) {
      // Unknown keys are skipped, and a field whose key is missing keeps its empty default.
      std::optional<std::string>* field = key == "desktop"     ? &out.desktop
                                          : key == "documents" ? &out.documents
                                                               : nullptr;
      if (!field) continue;
      auto path = optional_string_from_value(item);
      if (!path) return fail(std::move(path).error());
      *field = std::move(*path);
    }
    return out;
  }
  if (v.is_array()) {
    std::optional<std::string>* fields[] = {&out.desktop, &out.documents};
    for (std::size_t i = 0; i < 2; ++i) {
      // A short array fails with the count it reached, e.g. ["a"] fails with length 1.
      if (i >= v.size()) return fail(invalid_length(i, kExpected));
      auto path = optional_string_from_value(v[i]);
      if (!path) return fail(std::move(path).error());
      *fields[i] = std::move(*path);
    }
    // Length is checked after both elements decode, so a bad element is reported first; a
    // three-element array fails with length 3.
    if (v.size() > 2) return fail(invalid_length(v.size(), "fewer elements in array"));
    return out;
  }
  return fail(invalid_type(v, "struct FolderSnapshot"));
}

}  // namespace tandrel::switching

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "folder_redirect";
constexpr std::string_view kTarget = "tandrel_lib::modules::folder_redirect";

// The system's own move of a known folder; this system has none.
Status redirect_known_folder(std::string_view /*folder*/, const std::string& /*target*/) {
  // Always fails here, so every folder that apply manages to create still ends in one warning.
  return fail(TandrelError::unsupported(std::string(kId)));
}

class FolderRedirect final : public switching::PlatformModule {
 public:
  explicit FolderRedirect(std::shared_ptr<platform::Env> env) : env_(std::move(env)) {}

  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Folder Redirection"; }
  // Reported as unsupported even though apply still creates the target folders.
  bool is_supported() const override { return false; }

  Result<ModuleState> snapshot_current() const override {
    // The snapshot names no folders, so reverting it calls nothing.
    return switching::make_module_state(kId, FolderSnapshot{});
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.folder_redirect;
    // A profile without the section changes nothing.
    if (!section) return {};
    const std::pair<std::string_view, const std::optional<std::string>*> folders[] = {
        {"Desktop", &section->desktop}, {"Documents", &section->documents}};
    for (const auto& [folder, value] : folders) {
      if (!*value) continue;
      const auto trimmed = trim_white_space(**value);
      // A value that is blank after trimming is skipped, e.g. "  ".
      if (trimmed.empty()) continue;
      // Environment variables are expanded after trimming, using this module's env.
      const std::string target = platform::expand_env_vars(trimmed, *env_);
      // When the folder cannot be created, the warning names the folder, the path and the error
      // code's message, and no move is tried.
      if (auto ec = unsupported::create_folder_all(target)) {
        log::warn(kTarget, "could not create redirect target",
                  {{"folder", std::string(folder)}, {"path", target}, {"error", ec.message()}});
        continue;
      }
      if (auto moved = redirect_known_folder(folder, target); !moved) {
        log::warn(kTarget, "known-folder redirect failed",
                  {{"folder", std::string(folder)}, {"error", moved.error().message()}});
      }
    }
    // Success is returned even when every folder failed; problems show only in the log.
    return {};
  }

  Status revert(const ModuleState& state) const override {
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

  // Nothing is captured into the profile.
  Status capture_into(ProfileConfig& /*config*/) const override { return {}; }

 private:
  std::shared_ptr<platform::Env> env_;
};

}  // namespace

ModulePtr make_folder_redirect(const platform::Services& services) {
  return std::make_unique<FolderRedirect>(services.env);
}

}  // namespace tandrel::modules
