#pragma once
// What the harness's verbs share: the directories it was given, the
// platform services of this machine (stand-ins under HOME, system paths
// under TANDREL_SYSROOT, tools on PATH), the executor thread that plays the
// main thread, and the objects a verb builds. Those objects stay alive until
// the modules' worker threads are done, since workers may still use them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/queue_main_thread.hpp"
#include "platform/services.hpp"
#include "switching/app_state.hpp"
#include "switching/module_registry.hpp"

namespace tandrel::harness {

struct HarnessOptions {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
};

class HarnessApp {
 public:
  HarnessApp(HarnessOptions options, std::shared_ptr<platform::QueueMainThread> main_thread,
             std::string standin_dir);

  const HarnessOptions& options() const { return options_; }
  platform::QueueMainThread& main_thread() { return *main_thread_; }
  const platform::Services& services() const { return services_; }

  // The module registry over this machine's services; its base directory is
  // the cache directory, else the data directory. Kept by the app.
  const switching::ModuleRegistry& registry();

  // The start-up steps: creates the data directory (owner only), opens
  // "tandrel.db" in it, builds the core with rollback off and onboards it,
  // then publishes the application state. On failure gives the text the
  // program would stop with.
  expected<switching::AppState*, std::string> set_up();

 private:
  std::filesystem::path registry_base() const;

  HarnessOptions options_;
  std::shared_ptr<platform::QueueMainThread> main_thread_;
  platform::Services services_;
  std::optional<switching::ModuleRegistry> registry_;
  std::unique_ptr<switching::AppState> state_;
};

}  // namespace tandrel::harness
