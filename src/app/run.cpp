#include "app/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "platform/process_ending.hpp"
#include "shell/log_filter.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater_shell_services.hpp"
#include "shell/xdg_dirs.hpp"
#include "store/profile_store.hpp"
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

// The guard's usual folder (the runtime folder, else a per-user folder in
// the temp folder); when that cannot be trusted or used (another user's,
// open to others, a link), a private folder under the data folder, which
// every later launch then finds the same way.
// `folder` is set to the guard's folder.
Result<shell::InstanceClaim> claim_instance(const shell::XdgDirs& dirs,
                                            const std::vector<std::string>& argv,
                                            const std::string& cwd, std::function<void()> show,
                                            std::filesystem::path& folder) {
  auto on_second = [show](std::vector<std::string>, std::string) { show(); };
  folder = dirs.runtime_dir(::geteuid());
  auto claim = shell::claim_single_instance(folder, argv, cwd, on_second);
  if (!claim || claim->role != shell::InstanceRole::Unguarded) return claim;
  const std::string usual_problem = claim->problem;
  auto data = dirs.data_dir();
  if (!data) return claim;
  if (auto made = store::create_data_dir(*data); !made) {
    claim->problem = usual_problem + "; " + data->string() + ": " + made.error().detail();
    return claim;
  }
  log::info(kSetupLogTarget, "single-instance guard uses a folder in the data folder",
            {{"reason", usual_problem}});
  folder = *data / kPrivateInstanceFolder;
  claim = shell::claim_single_instance(folder, argv, cwd, on_second);
  if (claim && claim->role == shell::InstanceRole::Unguarded) {
    claim->problem = usual_problem + "; " + claim->problem;
  }
  return claim;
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
  std::filesystem::path guard_folder;
  auto claim = claim_instance(
      dirs, options.argv, options.cwd, [&desktop] { on_second_instance(desktop.window()); },
      guard_folder);
  if (!claim)
    return fatal("another instance is running but could not be reached: " +
                 claim.error().message());
  if (claim->role == shell::InstanceRole::HandedOver) {
    // Said, with whose guard: a start that ends at once, without a window,
    // is otherwise easily taken for a failed one (another user session, or
    // another XDG_RUNTIME_DIR, would have started a program of its own).
    log::info(kSetupLogTarget, "handed over to the instance already running",
              {{"guard", guard_folder.string()}});
    return 0;
  }
  if (claim->role == shell::InstanceRole::Unguarded) {
    // Two instances would work on one store: never run without the guard.
    log::error(kSetupLogTarget, "no private folder for the single-instance guard",
               {{"error", claim->problem}});
    return fatal("single-instance guard unavailable: " + claim->problem);
  }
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

  // 4: the display, the data folder and the hidden window. The web view
  // keeps the page's storage in the data folder and would create it
  // readable by everyone: the folder is made private first (a failure is
  // left to setup, which reports it in its own words). Its cache is
  // disposable and is written as soon as the view starts, so it stays out
  // of the cache folder (which start-up does not create) and goes to the
  // guard's private folder.
  if (auto opened = desktop.open(); !opened) return fatal(opened.error().message());
  std::optional<WindowStorage> storage;
  if (auto data = dirs.data_dir()) {
    if (!std::filesystem::exists(*data)) (void)store::create_data_dir(*data);
    storage = WindowStorage{*data / "webview", guard_folder / "webview-cache"};
  }
  desktop.build_window(storage);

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
  end_program_work(*app, status);
  return status;
}

void end_program_work(RunningApp& app, int status, EndLimits limits) {
  // Requests still waiting on the network give up, and the loops end at
  // their next pause.
  platform::begin_process_end();
  (void)switching::background_loops().stop(std::chrono::milliseconds(0));
  // The operation in progress finishes (a store write is never cut in
  // half); then the store is closed, its write-ahead log moved into the
  // database file.
  switching::AppState* state = app.state();
  const bool closed = !state || state->close_store(limits.store);
  if (closed && switching::background_loops().stop(limits.loops)) return;
  // A loop still busy (a re-apply waiting for the ended event loop, or an
  // operation that outlasted the limit) would touch destroyed objects:
  // leave without destroying anything. SQLite keeps the store whole.
  if (closed) {
    log::debug(kSetupLogTarget, "background threads still running at exit; leaving without them");
  } else {
    log::warn(kSetupLogTarget, "the store was still in use at exit; leaving without closing it");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tandrel::app
