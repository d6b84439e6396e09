#pragma once
// Program start-up, shared by the desktop program and the test harness:
// the directories, the platform services, the module registry, and the
// steps that open the store, build the core, onboard it and publish the
// shared state. The objects it builds stay alive as long as it does; the
// caller keeps it alive until the modules' worker threads are done, since
// workers may still use them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "automation/intelligence.hpp"
#include "core/expected.hpp"
#include "platform/services.hpp"
#include "switching/app_state.hpp"
#include "switching/module_registry.hpp"

namespace tandrel::app {

struct AppDirs {
  // Where "tandrel.db" lives; start-up cannot run without it.
  std::optional<std::filesystem::path> data_dir;
  // The per-user cache directory (generated wallpapers, shortcut records).
  std::optional<std::filesystem::path> cache_dir;
};

class Application {
 public:
  Application(AppDirs dirs, platform::Services services);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppDirs& dirs() const { return dirs_; }
  const platform::Services& services() const { return services_; }

  // The module registry over these services; its base directory is the
  // cache directory, else the data directory. Kept by the application.
  const switching::ModuleRegistry& registry();

  // The start-up steps: creates the data directory (owner only), opens
  // "tandrel.db" in it, builds the core with rollback off and onboards it,
  // then publishes the application state and the automation state (all
  // fields none). Runs once; later calls give the published state. On
  // failure gives the text the program stops with.
  expected<switching::AppState*, std::string> set_up();

  // The published state, or null before set_up succeeded.
  switching::AppState* state() { return state_.get(); }
  // The automation state, published by set_up right after the application
  // state; null before.
  automation::Intelligence* intelligence() { return intelligence_.get(); }

 private:
  std::filesystem::path registry_base() const;

  AppDirs dirs_;
  platform::Services services_;
  std::optional<switching::ModuleRegistry> registry_;
  std::unique_ptr<switching::AppState> state_;
  std::unique_ptr<automation::Intelligence> intelligence_;
};

}  // namespace tandrel::app
