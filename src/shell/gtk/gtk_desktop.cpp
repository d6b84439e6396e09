#include "shell/gtk/gtk_desktop.hpp"

#include <gtk/gtk.h>

#include "platform/linux/queue_main_thread.hpp"
#include "shell/gtk/end_signals.hpp"
#include "shell/gtk/gtk_thread.hpp"
#include "shell/gtk/status_icon_tray.hpp"
#include "shell/gtk/x11_shortcut.hpp"

namespace tandrel::shell::gtk {

struct GtkDesktop::Parts {
  explicit Parts(DesktopOptions o) : options(std::move(o)), window(options.window) {}
  DesktopOptions options;
  WebWindow window;
  StatusIconTray tray;
  X11Shortcut shortcut;
  int exit_status = 0;
  bool loop_running = false;
  // Quit asked for before the loop ran (by set-up or by work queued
  // before it).
  bool quit_asked = false;
};

GtkDesktop::GtkDesktop(DesktopOptions options)
    : parts_(std::make_unique<Parts>(std::move(options))) {}

GtkDesktop::~GtkDesktop() = default;

Status GtkDesktop::open() {
  adopt_gtk_thread();
  if (!gtk_init_check(nullptr, nullptr)) return fail(TandrelError::other("cannot open display"));
  if (parts_->options.main_thread) drive_from_main_loop(parts_->options.main_thread);
  // From here on the store may be opened: a signal must end the program
  // through the same end as Quit, which closes it.
  end_on_signals([this] { quit(0); });
  return {};
}

void GtkDesktop::build_window(const std::optional<WebsiteDirs>& dirs) {
  parts_->window.on_closed([this] {
    if (parts_->loop_running) gtk_main_quit();
  });
  if (dirs) {
    parts_->window.build(*dirs);
  } else {
    parts_->window.build();
  }
}

TrayBackend& GtkDesktop::tray() {
  return parts_->tray;
}
GlobalShortcut& GtkDesktop::shortcut() {
  return parts_->shortcut;
}
WebWindow& GtkDesktop::window() {
  return parts_->window;
}
switching::EventSink& GtkDesktop::events() {
  return parts_->window;
}

int GtkDesktop::run_loop(commands::AppHandle& app, ShellServices& services) {
  parts_->window.serve(app, services);
  if (!parts_->window.exists()) return parts_->exit_status;
  // Work the executor queued before the loop could wake up for it.
  if (parts_->options.main_thread) parts_->options.main_thread->run_pending();
  if (parts_->quit_asked) return parts_->exit_status;
  parts_->loop_running = true;
  gtk_main();
  parts_->loop_running = false;
  return parts_->exit_status;
}

void GtkDesktop::quit(int status) {
  parts_->exit_status = status;
  parts_->quit_asked = true;
  if (parts_->loop_running) gtk_main_quit();
}

}  // namespace tandrel::shell::gtk
