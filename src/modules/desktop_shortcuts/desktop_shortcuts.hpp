#pragma once
// The desktop shortcuts module: a folder of web shortcuts on the user's
// Desktop, one per entry of the profile's list, each with the site's icon.
// The module records which folder it manages in its state folder so that the
// next apply or a revert can take it away again; it removes only what it
// wrote there.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "modules/desktop_shortcuts/desktop_shortcut_icons.hpp"
#include "platform/services.hpp"
#include "switching/platform_module.hpp"
#include "switching/serial_worker.hpp"

namespace tandrel::modules {

struct DesktopShortcutsOptions {
  // Holds the record of the managed folder and the icon cache.
  std::filesystem::path state_dir;
  // Stands in for the user's Desktop (absent: HOME/Desktop).
  std::optional<std::filesystem::path> desktop_override;
  // Origin of the favicon service asked for icons of sites without their own.
  std::string favicon_base = TANDREL_FAVICON_BASE;
};

class DesktopShortcuts final : public switching::PlatformModule {
 public:
  DesktopShortcuts(const platform::Services& services, DesktopShortcutsOptions options);

  std::string_view id() const override { return "desktop_shortcuts"; }
  std::string_view name() const override { return "Desktop app shortcuts"; }
  bool is_supported() const override { return true; }
  Result<ModuleState> snapshot_current() const override;
  Status apply(const Profile& profile) const override;
  // Removes the recorded folder and a "Work Apps" folder; ignores the state.
  Status revert(const ModuleState& state) const override;

  // The user's Desktop: the override, else HOME/Desktop; none without HOME.
  std::optional<std::filesystem::path> desktop_dir() const;
  const desktop_shortcut::ShortcutIcons& icons() const { return *icons_; }

 private:
  std::filesystem::path record_file() const;
  // The record's bytes; none when it cannot be read.
  std::optional<std::string> record_text() const;
  // The folder the record's text names, if any; trusted or not.
  static std::optional<std::filesystem::path> recorded_folder(
      const std::optional<std::string>& text);
  void forget_record() const;

  std::shared_ptr<platform::Env> env_;
  DesktopShortcutsOptions options_;
  std::shared_ptr<const desktop_shortcut::ShortcutIcons> icons_;
  // Fetches the icons missing after a switch: one thread at a time, the
  // latest switch's jobs replacing those not yet started.
  std::shared_ptr<switching::SerialWorker> icon_worker_;
};

}  // namespace tandrel::modules
