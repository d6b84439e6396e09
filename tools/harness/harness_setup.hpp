#pragma once
// The harness's start-up: the real setup step against recording fakes of
// the desktop (tray, window, shortcut; launch at login as given), with the
// directories from the command line or, when none is given, from the XDG
// variables of the harness's environment.

#include <memory>
#include <string>

#include "app/application.hpp"
#include "app/running_app.hpp"
#include "app/setup.hpp"
#include "fakes/fake_desktop.hpp"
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
// "Quit" does. On failure: the text the program would stop with.
expected<void, std::string> harness_setup(HarnessContext& context, app::RunningApp& app,
                                          HarnessDesktop& desktop,
                                          std::function<void(int)> exit_app);

// setup, call and switch: the real setup once per run, events printed to
// standard error as "event NAME JSON" lines. The app lives until the
// process ends.
expected<app::RunningApp*, std::string> set_up_app(HarnessContext& context);

}  // namespace tandrel::harness
