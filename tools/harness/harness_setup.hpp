#pragma once
// The harness's start-up: the real setup step against recording fakes of
// the desktop (tray, window, shortcut; launch at login as given), with the
// directories from the command line or, when none is given, from the XDG
// variables of the harness's environment.

#include <chrono>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "app/running_app.hpp"
#include "app/setup.hpp"
#include "fakes/fake_desktop.hpp"
#include "managed/pull_loop.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "shell/shell_calls.hpp"

namespace tandrel::harness {

// What every verb gets.
struct HarnessContext {
  app::Application& application;  // directories, services, module registry
  platform::QueueMainThread& main_thread;
  // The updater and restart behind the shell calls (harness options).
  shell::ShellServices& shell_services;
};

// The fake desktop a harness run drives. Launch at login is the real XDG
// entry under $XDG_CONFIG_HOME (or HOME/.config) unless `fake_autostart`.
class HarnessDesktop {
 public:
  HarnessDesktop(const platform::Env& env, bool fake_autostart);

  fakes::Journal journal;
  fakes::FakeTray tray{&journal};
  fakes::FakeWindow window{&journal};
  fakes::FakeShortcut shortcut{&journal};
  shell::LaunchAtLogin& launch_at_login() { return *launch_at_login_; }

 private:
  std::unique_ptr<shell::LaunchAtLogin> launch_at_login_;
};

// Runs setup_app on the calling (main) thread. exit_app is what the menu's
// "Quit" does. The automation thread always starts; the managed pull loop
// only with a pacing (serve), so that a verb's portal requests are its own.
// On failure: the text the program would stop with.
expected<void, std::string> harness_setup(HarnessContext& context, app::RunningApp& app,
                                          HarnessDesktop& desktop,
                                          std::function<void(int)> exit_app,
                                          std::optional<managed::PullPacing> pull = std::nullopt);

// Closes the store of the run's app (set up by harness_setup) once the
// operation in progress is done, waiting for it at most `limit`, as the
// program's end does; later operations fail with "the program is ending".
// True when closed, or when no store was opened.
bool close_harness_store(std::chrono::milliseconds limit);

// Events as "event NAME JSON" lines on standard error (setup, call, switch)
// or standard output (pull-tick).
switching::EventSink& stderr_events();
switching::EventSink& stdout_events();

// setup, call, switch and pull-tick: the real setup once per run, events to
// the given sink (the first call's). The app is never destroyed: the
// background loops are stopped before the harness exits, and one that does
// not stop in time must find it still there.
expected<app::RunningApp*, std::string> set_up_app(HarnessContext& context,
                                                   switching::EventSink& events = stderr_events());

}  // namespace tandrel::harness
