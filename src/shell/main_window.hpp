#pragma once
// The settings window "main" as start-up and the status-bar menu see it.
// Implementations marshal to the main thread themselves when called from
// elsewhere (the single-instance guard's thread).

#include "core/error.hpp"

namespace tandrel::shell {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // False once the window is gone (closed) or was never built.
  virtual bool exists() = 0;
  virtual Status show() = 0;
  // Raises it and gives it the keyboard focus.
  virtual Status focus() = 0;
};

// Shows the window and gives it the focus; failures are ignored and a
// missing window is left alone.
inline void show_and_focus(MainWindow& window) {
  if (!window.exists()) return;
  (void)window.show();
  (void)window.focus();
}

}  // namespace tandrel::shell
