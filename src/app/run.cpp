#include "app/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "shell/log_filter.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater_shell_services.hpp"
#include "shell/xdg_dirs.hpp"
#include "switching/background_loops.hpp"

namespace tandrel::app {
namespace {

// What start-up builds for the rest of the process: the event loop, the
// guard's thread and detached workers use them until the process ends.
struct Kept {
  std::unique_ptr<shell::InstanceGuard> guard;
  std::unique_ptr<shell::LaunchAtLogin> launch_at_login;
  std::unique_ptr<RunningApp> app;
};

Kept& kept() {
  static Kept objects;
  return objects;
}

}  // namespace

int run_with(Desktop& desktop, RunOptions options) {
  const platform::Env& env = *options.services.env;
  auto report_fatal = options.report_fatal ? options.report_fatal : [](std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  };
  const auto fatal = [&](std::string_view message) {
    report_fatal("error while running Tandrel: " + std::string(message));
    return 1;
  };

  // 1: logging.
  const auto filter = env.get(shell::kLogFilterEnv);
  shell::install_logging(shell::LogFilter::from_env_value(filter ? filter->c_str() : nullptr));

  // 2: one instance per user. The guard lives as long as the process.
  const shell::XdgDirs dirs{env, shell::system_passwd_home()};
  auto claim = shell::claim_single_instance(
      dirs.runtime_dir(::geteuid()), options.argv, options.cwd,
      [&desktop](std::vector<std::string>, std::string) { on_second_instance(desktop.window()); });
  if (!claim)
    return fatal("another instance is running but could not be reached: " +
                 claim.error().message());
  if (claim->role == shell::InstanceRole::HandedOver) return 0;
  if (!claim->problem.empty()) {
    log::warn(kSetupLogTarget, "single-instance guard is not fully working",
              {{"error", claim->problem}});
  }
  kept().guard = std::move(claim->guard);

  // 3: launch at login.
  auto& launch_at_login = kept().launch_at_login;
  if (auto config = dirs.config_home()) {
    launch_at_login = std::make_unique<shell::XdgAutostart>(*config / "autostart", options.exe);
  } else {
    launch_at_login = std::make_unique<shell::UnavailableLaunchAtLogin>(config.error());
  }

  // 4: the display and the hidden window.
  if (auto opened = desktop.open(); !opened) return fatal(opened.error().message());

  // 5: setup.
  kept().app = std::make_unique<RunningApp>(options.services, desktop.events());
  RunningApp* app = kept().app.get();
  // The updater (the build's endpoint and key) and process restart, which
  // the page drives through the shell calls.
  app->adopt_shell_services(shell::make_program_update_services(options.exe, options.argv));
  SetupPaths paths;
  paths.data_dir = [&] { return dirs.data_dir(); };
  paths.cache_dir = [&] { return dirs.cache_dir(); };
  paths.provisioning_file = options.services.paths.resolve(kProvisioningFile);
  DesktopServices services{desktop.tray(), desktop.shortcut(), desktop.window(), *launch_at_login,
                           [&desktop](int status) { desktop.quit(status); }};
  if (auto set_up = setup_app(*app, paths, services, options.hooks); !set_up) {
    return fatal(set_up.error());
  }

  // 6: the event loop.
  const int status = desktop.run_loop(*app);
  end_background_loops(status);
  return status;
}

void end_background_loops(int status, std::chrono::milliseconds limit) {
  // The loops use the running app, which goes with the process's static
  // objects: stop them first. One still busy past the limit (a portal
  // request, a re-apply waiting for the ended event loop) would then touch
  // destroyed objects, so the process leaves without destroying anything.
  if (switching::background_loops().stop(limit)) return;
  log::warn(kSetupLogTarget, "background threads still running at exit; leaving without them");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tandrel::app
