#pragma once
// The status-bar icon "main-tray": its menu, tooltip and pictures, and what
// its clicks, its menu and the global shortcut do. Everything here runs on
// the main thread.
//
// A switch from here takes the core lock once (read the mode, then switch);
// the picture, the tooltip and the "mode-changed" event follow after the lock
// is released. Switches made by the page's commands do not pass through
// here and leave the icon as it was.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "core/mode.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_backend.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::shell {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayLogTarget = "tandrel_lib::tray";
inline constexpr std::string_view kModeChangedEvent = "mode-changed";
inline constexpr std::string_view kShowAboutEvent = "show-about";

// The seven menu rows, separators included, in order.
std::span<const TrayMenuEntry> tray_menu();
// "Tandrel", "Tandrel — Personal" or "Tandrel — Work".
std::string tray_tooltip(std::optional<Mode> mode);
// The 64x64 picture of a mode.
pictures::RgbaPicture tray_picture(Mode mode);

// One switch under the core lock; also the background re-apply's switch.
Result<switching::SwitchReport> locked_switch(commands::AppHandle& app, Mode target);

class Tray {
 public:
  // exit_app ends the program with the given status (the menu's "Quit").
  Tray(commands::AppHandle& app, TrayBackend& backend, MainWindow& window,
       std::function<void(int status)> exit_app);

  // Registers the icon (default picture, "Tandrel", the menu, the handlers),
  // then shows the current mode. The state must be published first. A
  // failure is the backend's error.
  Status create();
  // Tooltip for the mode; the mode's picture when known. Failures ignored.
  void refresh(std::optional<Mode> mode);

  // The icon's handlers.
  void on_pointer(const TrayPointerEvent& event);
  void on_menu_event(std::string_view id);
  // The global shortcut's handler: a press toggles, a release does nothing.
  void on_shortcut(bool pressed);

  void show_settings();
  void toggle();
  void switch_to(Mode mode);

 private:
  void after_switch(const switching::SwitchReport& report);

  commands::AppHandle& app_;
  TrayBackend& backend_;
  MainWindow& window_;
  std::function<void(int)> exit_app_;
};

}  // namespace tandrel::shell
