#pragma once
// What the status-bar logic needs of the desktop's status-bar icons: register
// one icon with its menu and handlers, find it by id, change its tooltip and
// picture. The GTK build implements it with a GtkStatusIcon; tests and the
// harness with a recording fake.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/tray_pictures.hpp"

namespace tandrel::shell {

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up, Double };

// One pointer event of the icon.
struct TrayPointerEvent {
  enum class Kind { Click, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// One menu row; an empty id is a separator.
struct TrayMenuEntry {
  std::string_view id;
  std::string_view label;
  bool is_separator() const { return id.empty(); }
};

struct TrayIconSpec {
  std::string id;
  pictures::RgbaPicture picture;
  std::string tooltip;
  std::span<const TrayMenuEntry> menu;  // every item enabled, no accelerators
  bool menu_on_left_click = false;      // the menu opens on the secondary click only
  bool template_picture = false;        // shown in its own colours
  // Called on the main thread.
  std::function<void(const TrayPointerEvent&)> on_pointer;
  std::function<void(std::string_view menu_id)> on_menu;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Shows the icon; it stays for the life of the process.
  virtual Status register_icon(TrayIconSpec spec) = 0;
  virtual bool has_icon(std::string_view id) const = 0;
  virtual Status set_tooltip(std::string_view id, std::string_view text) = 0;
  virtual Status set_picture(std::string_view id, const pictures::RgbaPicture& picture) = 0;
};

}  // namespace tandrel::shell
