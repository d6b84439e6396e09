#pragma once
// The global switch shortcut on X11: a passive grab of Control+Alt+the
// physical W key on the root window (the key is found by its position, so
// other keyboard layouts use the same key), with Caps Lock and Num Lock
// ignored. A held key calls the handler once: auto-repeat presses are
// dropped until the key is released. Main thread only.

#include <functional>

#include "shell/global_shortcut.hpp"

namespace tandrel::shell::gtk {

class X11Shortcut final : public GlobalShortcut {
 public:
  X11Shortcut() = default;
  X11Shortcut(const X11Shortcut&) = delete;
  X11Shortcut& operator=(const X11Shortcut&) = delete;

  Status register_switch_shortcut(std::function<void(bool pressed)> handler) override;

  // The key event filter's view (public for the C callback).
  struct Grab {
    std::function<void(bool)> handler;
    unsigned keycode = 0;
    bool down = false;
  };

 private:
  Grab* grab_ = nullptr;  // kept for the life of the process
};

}  // namespace tandrel::shell::gtk
