#pragma once
// The setup step: everything start-up does once the desktop is ready, in a
// fixed order, over injected services so the desktop program, the harness
// and the tests run the same code.
//
//  1 resolve the data directory         fatal "could not resolve app data dir: {}"
//  2 create it (0700)                   fatal: the system's error text alone
//  3 open tandrel.db                    fatal "could not open store: {}"
//  4 resolve the cache directory        silently the data directory instead
//  5 module registry, switcher (no rollback), core
//  6 onboard                            fatal "onboarding failed: {}"
//  7 provisioning file                  info / warn, goes on
//  8 launch at login, first run only    warn, goes on; the marker is written anyway
//  9 publish the state (then the automation state)
// 10 status-bar icon                    fatal: the tray's error text
// 11 global shortcut                    warn, goes on
// 12 automation thread, 13 pull thread  fatal "failed to spawn thread"
// 14 show the window, without focus     failures ignored
// A fatal step ends setup: nothing after it runs, the window stays hidden,
// and what earlier steps wrote stays.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/running_app.hpp"
#include "core/error.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/main_window.hpp"
#include "shell/tray.hpp"
#include "shell/tray_backend.hpp"
#include "store/profile_store.hpp"
#include "switching/module_registry.hpp"

namespace tandrel::app {

inline constexpr std::string_view kSetupLogTarget = "tandrel_lib";
// Where an organisation's provisioning file lies (re-rooted by
// TANDREL_SYSROOT on Linux).
inline constexpr std::string_view kProvisioningFile =
    "/Library/Application Support/Tandrel/provision.json";
inline constexpr std::string_view kAutostartSeededKey = "autostart_seeded";

// The desktop services setup drives.
struct DesktopServices {
  shell::TrayBackend& tray;
  shell::GlobalShortcut& shortcut;
  shell::MainWindow& window;
  shell::LaunchAtLogin& launch_at_login;
  // Ends the program with a status (the status-bar menu's "Quit").
  std::function<void(int status)> exit_app;
};

struct SetupPaths {
  std::function<Result<std::filesystem::path>()> data_dir;
  std::function<Result<std::filesystem::path>()> cache_dir;
  std::filesystem::path provisioning_file;
};

// Where the other features hang their start-up work. Every hook may be left
// empty: it then does nothing.
struct SetupHooks {
  // Step 5: the module registry over a base directory. Empty: the real
  // modules over the app's services (tests pass their own).
  std::function<switching::ModuleRegistry(const std::filesystem::path& base)> build_registry;
  // Step 7: enrols the device from the provisioning file. true = enrolled
  // now, false = nothing to do (no file, or already managed). Empty: the
  // managed mode's apply_from.
  std::function<Result<bool>(store::ProfileStore& store, const std::filesystem::path& file)>
      apply_provisioning;
  // Steps 12 and 13: start the automation thread and the pull thread (with
  // spawn_detached). An error stops start-up with its text.
  std::function<Status(RunningApp& app)> start_automation;
  std::function<Status(RunningApp& app)> start_pull;
};

// Starts a detached thread; "failed to spawn thread" when the system
// cannot create one.
Status spawn_detached(std::function<void()> work);

// Runs the setup step on the main thread; the status-bar logic it creates
// stays with the app. On failure: the message the program stops with.
expected<void, std::string> setup_app(RunningApp& app, const SetupPaths& paths,
                                      DesktopServices& desktop, const SetupHooks& hooks);

// A later launch was handed over: show the window and give it the focus.
// Its arguments and working directory are not used.
void on_second_instance(shell::MainWindow& window);

}  // namespace tandrel::app
