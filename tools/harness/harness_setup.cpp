/*
 * Runs the real app setup for a harness run and records which app it set up. harness_setup
 * resolves the directories and provisioning file, adapts the fake desktop, and picks the
 * background hooks, then calls app::setup_app. It also stores the app so close_harness_store can
 * later close that app's store. set_up_app builds the RunningApp and HarnessDesktop on first use
 * and reuses them once setup has succeeded. The two printed sinks write events as whole lines, one
 * on standard error and one on standard output.
 */
#include "harness_setup.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/automation_hook.hpp"
#include "app/pull_hook.hpp"
#include "shell/xdg_dirs.hpp"

namespace tandrel::harness {
namespace {

// Events as "event NAME JSON" lines, each written whole and flushed.
class PrintedEvents final : public switching::EventSink {
 public:
  explicit PrintedEvents(std::FILE* stream) : stream_(stream) {}
  void emit(std::string_view event, std::string payload_json) override {
    // The name is a string_view, which may not be NUL-terminated, so it is printed with a %.*s
    // length rather than %s.
    std::fprintf(stream_, "event %.*s %s\n", static_cast<int>(event.size()), event.data(),
                 payload_json.c_str());
    // Flushing after each line means an event has already been written out even if the process
    // then leaves through _Exit, which skips stdio flushing.
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
};

// The one app a run sets up, for closing its store at the end.
std::atomic<app::RunningApp*> set_up_for_run{nullptr};

// This is the program that the autostart entry launches: the target of /proc/self/exe, or
// /usr/bin/tandrel when that link cannot be read.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("/usr/bin/tandrel") : exe;
}

}  // namespace

HarnessDesktop::HarnessDesktop(const platform::Env& env, bool fake_autostart) {
  if (fake_autostart) {
    // The fake records launch-at-login changes in the desktop's journal, and the early return
    // skips the XDG lookup entirely.
    launch_at_login_ = std::make_unique<fakes::FakeLaunchAtLogin>(&journal);
    return;
  }
  const shell::XdgDirs dirs{env, shell::system_passwd_home()};
  if (auto config = dirs.config_home()) {
    launch_at_login_ =
        std::make_unique<shell::XdgAutostart>(*config / "autostart", own_executable());
  } else {
    // When there is no config home, launch at login reports as unavailable and carries that
    // lookup's error.
    launch_at_login_ = std::make_unique<shell::UnavailableLaunchAtLogin>(config.error());
  }
}

expected<void, std::string> harness_setup(HarnessContext& context, app::RunningApp& app,
                                          HarnessDesktop& desktop,
                                          std::function<void(int)> exit_app,
                                          std::optional<managed::PullPacing> pull) {
  // The app is stored before setup runs, so close_harness_store can still find it if setup fails
  // partway.
  set_up_for_run.store(&app);
  const auto& given = context.application.dirs();
  const platform::Services& services = context.application.services();
  const shell::XdgDirs xdg{*services.env, shell::system_passwd_home()};

  app::SetupPaths paths;
  paths.data_dir = [&]() -> Result<std::filesystem::path> {
    if (given.data_dir) return *given.data_dir;
    return xdg.data_dir();
  };
  paths.cache_dir = [&]() -> Result<std::filesystem::path> {
    if (given.cache_dir) return *given.cache_dir;
    // If only --data-dir was given, the cache directory is not taken from XDG; setup receives this
    // error instead.
    if (given.data_dir) return fail(TandrelError::other("no cache directory given"));
    return xdg.cache_dir();
  };
  paths.provisioning_file = services.paths.resolve(app::kProvisioningFile);

  app::DesktopServices desktop_services{desktop.tray, desktop.shortcut, desktop.window,
                                        desktop.launch_at_login(), std::move(exit_app)};
  app::SetupHooks hooks;
  hooks.start_automation = app::start_automation_thread;
  if (pull) {
    // The pacing is copied into the hook, so the hook does not depend on the optional argument
    // staying alive.
    hooks.start_pull = [pacing = *pull](app::RunningApp& running) {
      return app::start_pull_thread(running, pacing);
    };
  }
  return app::setup_app(app, paths, desktop_services, hooks);
}

bool close_harness_store(std::chrono::milliseconds limit) {
  app::RunningApp* app = set_up_for_run.load();
  switching::AppState* state = app ? app->state() : nullptr;
  // A run with no app, or whose app never opened a state, counts as closed.
  return !state || state->close_store(limit);
}

}  // namespace tandrel::harness

namespace tandrel::harness {

switching::EventSink& stderr_events() {
  // The sink is allocated and never deleted, so it stays valid for any thread that emits while the
  // process is ending.
  static auto* const events = new PrintedEvents(stderr);
  return *events;
}

switching::EventSink& stdout_events() {
  static auto* const events = new PrintedEvents(stdout);
  return *events;
}

// How long the menu's Quit of a verb waits for the store's operation in
// progress before leaving without closing it.
constexpr std::chrono::milliseconds kQuitStoreWait{5000};

expected<app::RunningApp*, std::string> set_up_app(HarnessContext& context,
                                                   switching::EventSink& events) {
  // Deliberately never destroyed, like serve's objects: see the header.
  // Reachable from here even when setup fails, so they are no leak.
  static app::RunningApp* app = nullptr;
  static HarnessDesktop* desktop = nullptr;
  static bool ready = false;
  // After a successful setup, every later call returns the first app and ignores its events
  // argument.
  if (ready) return app;
  app = new app::RunningApp(context.application.services(), events);
  desktop = new HarnessDesktop(*context.application.services().env, false);
  if (auto set_up = harness_setup(context, *app, *desktop,
                                  [](int status) {
                                    (void)close_harness_store(kQuitStoreWait);
                                    std::fflush(stdout);
                                    // _Exit skips destructors and stdio flushing, which is why the
                                    // store is closed and stdout flushed first.
                                    std::_Exit(status);
                                  });
      !set_up) {
    // ready stays false here, so the next call builds a new app and desktop.
    return unexpected<std::string>(set_up.error());
  }
  ready = true;
  return app;
}

}  // namespace tandrel::harness
