#include "app/setup.hpp"

#include <system_error>
#include <thread>

#include "app/killed_run_leftovers.hpp"
#include "core/log.hpp"
#include "managed/org_verify_key.hpp"
#include "managed/provisioning.hpp"
#include "modules/registry.hpp"
#include "store/database_files.hpp"

namespace tandrel::app {
namespace {

using Failure = unexpected<std::string>;

// Step 8: launch at login once in the life of the database. Only exactly
// "1" counts as done; a read error counts as not done. The marker is written
// even when enabling failed, and a failed write is dropped (the next start
// tries again).
void seed_launch_at_login(store::ProfileStore& store, shell::LaunchAtLogin& launch_at_login) {
  auto seeded = store.meta_get(kAutostartSeededKey);
  if (seeded && *seeded && **seeded == "1") return;
  if (auto enabled = launch_at_login.enable(); !enabled) {
    log::warn(kSetupLogTarget, "could not enable launch-at-login",
              {{"error", enabled.error().message()}});
  }
  (void)store.meta_set(kAutostartSeededKey, "1");
}

// Start-up failures end with the few words the program is known to stop
// with; the log says before them which folder or file is meant and what the
// user can do about it.
void log_no_data_dir(const TandrelError& error) {
  log::error(kSetupLogTarget, "cannot find the data folder",
             {{"error", error.message()},
              {"hint", "set HOME (or XDG_DATA_HOME) to an absolute path of a folder you own"}});
}

void log_data_dir_not_created(const std::filesystem::path& dir, const TandrelError& error) {
  log::error(kSetupLogTarget, "cannot create the data folder",
             {{"path", dir.string()},
              {"error", error.detail()},
              {"hint",
               "every part of this path must be a folder you can write to; move away a file "
               "that stands in the way or give yourself access, then start again"}});
}

void log_store_not_opened(const std::filesystem::path& db, const TandrelError& error) {
  log::error(kSetupLogTarget, "cannot open the store",
             {{"path", db.string()},
              {"error", error.message()},
              {"hint",
               "the file was left as it is; put back a good copy, or move it aside (with its "
               "-wal and -shm files) to start with a new store"}});
}

// Onboarding reads both stored profiles: name the one that cannot be read.
void log_onboarding_failed(store::ProfileStore& store, const std::filesystem::path& db,
                           const TandrelError& error) {
  for (Mode mode : {Mode::Personal, Mode::Work}) {
    if (auto read = store.get_profile(mode); !read) {
      log::error(kSetupLogTarget, "a stored profile cannot be read",
                 {{"mode", std::string(mode_text(mode))},
                  {"path", db.string()},
                  {"error", read.error().message()},
                  {"hint",
                   "the store was left as it is; repair or delete that mode's row in its "
                   "profiles table, or move the store aside (with its -wal and -shm files) to "
                   "start anew"}});
      return;
    }
  }
  log::error(kSetupLogTarget, "onboarding failed",
             {{"path", db.string()}, {"error", error.message()}});
}

}  // namespace

Status spawn_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    return fail(TandrelError::other("failed to spawn thread"));
  }
  return {};
}

expected<void, std::string> setup_app(RunningApp& app, const SetupPaths& paths,
                                      DesktopServices& desktop, const SetupHooks& hooks) {
  // 1-2: the data directory.
  auto data_dir = paths.data_dir();
  if (!data_dir) {
    log_no_data_dir(data_dir.error());
    return Failure("could not resolve app data dir: " + data_dir.error().message());
  }
  if (auto made = store::create_data_dir(*data_dir); !made) {
    log_data_dir_not_created(*data_dir, made.error());
    return Failure(made.error().detail());
  }
  app.set_data_dir(*data_dir);

  // 3: the store.
  const std::filesystem::path db = *data_dir / store::ProfileStore::kFileName;
  auto opened = store::ProfileStore::open(db.string());
  if (!opened) {
    log_store_not_opened(db, opened.error());
    return Failure("could not open store: " + opened.error().message());
  }

  // 4-5: the registry works under the cache directory, else the data one.
  std::filesystem::path module_base = *data_dir;
  if (paths.cache_dir) {
    if (auto cache = paths.cache_dir()) module_base = *cache;
  }
  // What a killed earlier run left (temporary files, a torn hosts file)
  // goes before anything writes.
  clear_killed_run_leftovers(*data_dir, module_base, app.services());
  switching::Switcher switcher(hooks.build_registry
                                   ? hooks.build_registry(module_base)
                                   : modules::build_registry(module_base, app.services()),
                               /*rollback_on_failure=*/false);
  auto core = std::make_unique<switching::Core>(std::move(switcher), std::move(*opened));

  // 6: onboarding.
  if (auto onboarded = core->ensure_onboarded(); !onboarded) {
    log_onboarding_failed(core->store(), db, onboarded.error());
    return Failure("onboarding failed: " + onboarded.error().message());
  }

  // 7: provisioning.
  {
    auto applied = hooks.apply_provisioning
                       ? hooks.apply_provisioning(core->store(), paths.provisioning_file)
                       : managed::apply_from(core->store(), paths.provisioning_file);
    if (!applied) {
      log::warn(kSetupLogTarget, "provisioning file present but invalid",
                {{"error", applied.error().message()}});
    } else if (*applied) {
      log::info(kSetupLogTarget, "enrolled from provisioning file");
    }
  }

  // Said once per start, since nothing else tells a user why every
  // organisation's configuration is refused.
  if (!managed::org_verify_key()) {
    log::warn(kSetupLogTarget,
              "built without an organisation verification key (TANDREL_ORG_VERIFY_KEY): "
              "managed configurations will be refused");
  }

  // 8: launch at login.
  seed_launch_at_login(core->store(), desktop.launch_at_login);

  // 9: publish; from here the core is reached only through the lock.
  app.publish_state(std::make_unique<switching::AppState>(std::move(*core)));
  app.publish_intelligence(std::make_unique<automation::Intelligence>());

  // 10: the status-bar icon.
  app.adopt_tray(
      std::make_unique<shell::Tray>(app, desktop.tray, desktop.window, desktop.exit_app));
  shell::Tray* tray = app.tray();
  if (auto created = tray->create(); !created) return Failure(created.error().message());

  // 11: the global shortcut.
  if (auto registered = desktop.shortcut.register_switch_shortcut(
          [tray](bool pressed) { tray->on_shortcut(pressed); });
      !registered) {
    log::warn(kSetupLogTarget, "could not register global switch shortcut",
              {{"error", registered.error().message()}});
  }

  // 12-13: the background threads.
  for (const auto* start : {&hooks.start_automation, &hooks.start_pull}) {
    if (!*start) continue;
    if (auto started = (*start)(app); !started) return Failure(started.error().message());
  }

  // 14: show the window, without asking for the focus.
  if (desktop.window.exists()) (void)desktop.window.show();
  return {};
}

void on_second_instance(shell::MainWindow& window) {
  shell::show_and_focus(window);
}

}  // namespace tandrel::app
