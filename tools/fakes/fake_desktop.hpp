#pragma once
// Recording stand-ins for the desktop services the shell logic drives: the
// status-bar icon, the window "main", the global shortcut and launch at
// login. Used by the tests and by the harness (which has no display). Each
// can be told to fail, and writes what it was asked to a shared journal so
// tests can check the order of the steps.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/global_shortcut.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_backend.hpp"

namespace tandrel::fakes {

// What happened, in order ("tray.register", "window.show", ...).
// Thread-safe: the guard's thread may show the window.
class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeTray final : public shell::TrayBackend {
 public:
  explicit FakeTray(Journal* journal = nullptr) : journal_(journal) {}
  Status register_icon(shell::TrayIconSpec spec) override;
  bool has_icon(std::string_view id) const override;
  Status set_tooltip(std::string_view id, std::string_view text) override;
  Status set_picture(std::string_view id, const shell::pictures::RgbaPicture& picture) override;

  // "default", "personal", "work" (by the picture's bytes), or "none".
  std::string picture_name() const;
  // Delivers events as the desktop would (main thread).
  void click(shell::TrayButton button, shell::TrayButtonState state);
  void choose(std::string_view menu_id);

  std::optional<std::string> fail_register;  // the error text to give
  bool fail_setters = false;
  std::optional<shell::TrayIconSpec> spec;
  std::string tooltip;
  shell::pictures::RgbaPicture picture;
  int tooltip_sets = 0;
  int picture_sets = 0;

 private:
  Journal* journal_;
};

class FakeWindow final : public shell::MainWindow {
 public:
  explicit FakeWindow(Journal* journal = nullptr) : journal_(journal) {}
  bool exists() override;
  Status show() override;
  Status focus() override;

  struct Snapshot {
    bool exists, visible, focused;
    int shows;
  };
  Snapshot snapshot() const;
  void set_exists(bool exists);

 private:
  mutable std::mutex mutex_;
  Journal* journal_;
  bool exists_ = true;
  bool visible_ = false;
  bool focused_ = false;
  int shows_ = 0;
};

class FakeShortcut final : public shell::GlobalShortcut {
 public:
  explicit FakeShortcut(Journal* journal = nullptr) : journal_(journal) {}
  Status register_switch_shortcut(std::function<void(bool)> handler) override;
  // Presses or releases the combination; false when nothing is registered.
  bool press(bool pressed);

  std::optional<std::string> fail_register;
  bool registered() const { return static_cast<bool>(handler_); }

 private:
  Journal* journal_;
  std::function<void(bool)> handler_;
};

class FakeLaunchAtLogin final : public shell::LaunchAtLogin {
 public:
  explicit FakeLaunchAtLogin(Journal* journal = nullptr) : journal_(journal) {}
  Status enable() override;

  std::optional<std::string> fail_enable;
  int enables = 0;

 private:
  Journal* journal_;
};

}  // namespace tandrel::fakes
