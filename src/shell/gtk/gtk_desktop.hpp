#pragma once
// The desktop of the GTK build: the display, the window "main" with the
// page, the status-bar icon and the global shortcut, and the main loop.
//
//   GtkDesktop desktop(options);
//   if (!desktop.open()) ...;              // no display: nothing was built
//   desktop.build_window();                // hidden, loading the page
//   ... setup over desktop.tray(), shortcut(), window(), events() ...
//   int status = desktop.run_loop(app, services);

#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_backend.hpp"
#include "switching/event_sink.hpp"

namespace tandrel::platform {
class QueueMainThread;
}

namespace tandrel::shell::gtk {

struct DesktopOptions {
  WebWindowOptions window;
  // The program's main-thread executor; the main loop runs its work.
  std::shared_ptr<platform::QueueMainThread> main_thread;
};

class GtkDesktop {
 public:
  explicit GtkDesktop(DesktopOptions options);
  ~GtkDesktop();
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  // On the main thread: opens the display ("cannot open display" when
  // there is none). Nothing is written to disk. From then on SIGTERM,
  // SIGINT and SIGHUP end the loop as quit(0) does (see end_signals.hpp).
  Status open();
  // Builds the window hidden, loading the page; the web view keeps its
  // storage in these folders (none: in memory), which it creates with its
  // own modes when missing.
  void build_window(const std::optional<WebsiteDirs>& dirs);

  TrayBackend& tray();
  GlobalShortcut& shortcut();
  WebWindow& window();
  switching::EventSink& events();

  // Serves the page's calls and runs the main loop until Quit or the window
  // closes; gives the exit status.
  int run_loop(commands::AppHandle& app, ShellServices& services);
  // Ends the loop with this status (main thread).
  void quit(int status);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tandrel::shell::gtk
