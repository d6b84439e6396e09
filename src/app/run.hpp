#pragma once
// What the program does from its first line to the end of its event loop,
// over the desktop it runs on (the GTK build gives the real one; tests a
// fake), so every step but the toolkit's own runs without a display:
//
//  1 logging (TANDREL_LOG, else "info,tandrel_lib=debug"), to standard output
//  2 the single-instance guard, before anything else: a later launch hands
//    over to the running instance ("show and focus the window") and ends
//    with status 0 before it touches the display or the store. When the
//    guard's usual folder cannot be trusted, it lives in a private folder in
//    the data folder; with no usable folder at all, start-up ends (two
//    instances must never share the store)
//  3 launch at login (the XDG autostart entry; only setup enables it)
//  4 the desktop: display; then the data folder, created private (0700)
//    before the web view can create it with its own mode; then the window
//    "main", created hidden (its web view keeps its storage in that folder)
//  5 the setup step
//  6 the event loop
// A failure at 4 or 5 prints "error while running Tandrel: <message>" to
// standard error and ends with status 1; the window is never shown.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/running_app.hpp"
#include "app/setup.hpp"
#include "platform/env.hpp"
#include "platform/services.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_backend.hpp"
#include "switching/event_sink.hpp"

namespace tandrel::app {

// Where the window's web view keeps what the page stores (its local
// storage) and what it caches.
struct WindowStorage {
  std::filesystem::path data;
  std::filesystem::path cache;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens the display; writes nothing. Fails with the reason (for
  // instance "cannot open display").
  virtual Status open() = 0;
  // Builds the window "main", hidden, loading the page; its web view keeps
  // its files in the storage folders (none: in memory only).
  virtual void build_window(const std::optional<WindowStorage>& storage) = 0;
  virtual shell::TrayBackend& tray() = 0;
  virtual shell::GlobalShortcut& shortcut() = 0;
  // Callable from any thread (the guard's thread shows it).
  virtual shell::MainWindow& window() = 0;
  // The page's events; callable from any thread.
  virtual switching::EventSink& events() = 0;
  // Serves the page's commands and shell calls for the app and runs the
  // event loop until it ends; gives the exit status.
  virtual int run_loop(RunningApp& app) = 0;
  // Ends the event loop with a status (the menu's "Quit").
  virtual void quit(int status) = 0;
};

// The guard's folder in the data folder, used when the usual one cannot be
// trusted.
inline constexpr std::string_view kPrivateInstanceFolder = "instance";

struct RunOptions {
  std::vector<std::string> argv;
  std::string cwd;
  // The executable as resolved at start: started by launch at login,
  // replaced by an update and re-executed by restart.
  std::filesystem::path exe;
  platform::Services services;
  SetupHooks hooks;
  // Where fatal start-up texts go (standard error by default).
  std::function<void(std::string_view text)> report_fatal;
};

// After the event loop ends, the program's work is ended (see
// end_program_work) before the status is returned.
int run_with(Desktop& desktop, RunOptions options);

// How long the end of the program waits for the store's operation in
// progress, then for the background loops. Quit stays well under a second
// even while a portal request hangs: that request is cut short.
struct EndLimits {
  std::chrono::milliseconds store{500};
  std::chrono::milliseconds loops{200};
};

// The end of the program after its event loop: cuts network waits short,
// stops the background loops, closes the store once its operation in
// progress is done, and returns when nothing runs any more. When something
// still does past the limits, ends the process at once with the status
// (without destroying anything under it).
void end_program_work(RunningApp& app, int status, EndLimits limits = {});

}  // namespace tandrel::app
