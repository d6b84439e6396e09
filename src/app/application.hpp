#pragma once
// The harness's view of the machine: the directories it was given, the
// platform services and the module registry over them (start-up itself is
// setup_app). The objects it builds stay alive as long as it does; the
// caller keeps it alive until the modules' worker threads are done, since
// workers may still use them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

 private:
  std::filesystem::path registry_base() const;

  AppDirs dirs_;
  platform::Services services_;
  std::optional<switching::ModuleRegistry> registry_;
};

}  // namespace tandrel::app
