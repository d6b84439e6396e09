// tandrel-harness: a test-only driver of the real store, onboarding,
// switcher and platform modules, without a display.
//
//   tandrel-harness [--data-dir DIR] [--cache-dir DIR] VERB ARGS...
//
// Verbs: setup | module ID snapshot|apply FILE|revert FILE|capture [FILE] |
// switch MODE | call [--poison] NAME [JSON] | pull-tick | serve [--pull-delay-ms N]
// [--pull-interval-ms N] | shell NAME [JSON]. Without --data-dir the
// folders come from the XDG variables, as in the program. Results go to standard output, log lines
// to standard error. The environment decides where the machine is: HOME (the user's files and the
// stand-ins' state in HOME/.local/state/tandrel-standin), PATH (the command-line tools) and
// TANDREL_SYSROOT (absolute system paths such as /etc/hosts; required, and never the real root). An
// executor thread plays the main thread. Before exiting, the harness stops the background loops
// (automation, managed pull) and waits (at most 30 s each) for them and for the modules' worker
// threads, running their main-thread work meanwhile, then closes the store as the program does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "core/log.hpp"
#include "harness_setup.hpp"
#include "platform/env.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "shell/app_config.hpp"
#include "shell/log_filter.hpp"
#include "shell/updater_shell_services.hpp"
#include "switching/background_loops.hpp"
#include "switching/worker_tracker.hpp"
#include "verbs.hpp"

namespace {

using namespace tandrel;

constexpr auto kWorkerWait = std::chrono::seconds(30);
constexpr const char* kUsage =
    "usage: tandrel-harness [--data-dir DIR] [--cache-dir DIR] [--update-endpoint URL]\n"
    "       [--update-pubkey KEY] [--ca-file FILE] [--install-target FILE] VERB ARGS...\n"
    "verbs: setup | module ID snapshot|apply FILE|revert FILE|capture [FILE] | switch MODE |\n"
    "       call [--poison] NAME [JSON] | pull-tick |\n"
    "       serve [--pull-delay-ms N] [--pull-interval-ms N] | shell NAME [JSON]\n";

constexpr const char* kSysrootEnv = "TANDREL_SYSROOT";

// The harness is a test tool: it runs only against a stand-in root, never
// against the real one (unset, empty, "/" or anything resolving to it).
bool names_a_sysroot(const std::optional<std::string>& value) {
  if (!value || value->empty()) return false;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(*value, ec);
  if (ec || !std::filesystem::is_directory(resolved, ec) || ec) return false;
  return resolved != resolved.root_path();
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Log lines go to standard error (standard output carries results), through
// the same filter as the program's: TANDREL_LOG or the default.
void log_to_stderr() {
  shell::install_logging(shell::LogFilter::from_env_value(std::getenv(shell::kLogFilterEnv)),
                         shell::LogStream::Stderr);
}

// The updater of a harness run: the build's endpoint and key unless the
// options give others, the system's trust store plus --ca-file, and installs
// only over --install-target (none: installs are refused), so a test never
// replaces a real program. Restart is only recorded: re-executing would
// start the verb or the server over.
struct UpdateOptions {
  std::optional<std::string> endpoint;
  std::optional<std::string> public_key;
  std::string ca_file;
  std::string install_target;
};

std::unique_ptr<shell::ShellServices> harness_update_services(const UpdateOptions& options) {
  updater::UpdaterSettings settings;
  settings.endpoint = options.endpoint.value_or(std::string(shell::app_config::kUpdater.endpoint));
  settings.public_key =
      options.public_key.value_or(std::string(shell::app_config::kUpdater.public_key));
  settings.current_version = std::string(shell::app_config::kVersion);
  settings.install_target = options.install_target;
  auto http = options.ca_file.empty() ? std::make_unique<platform::CurlHttpClient>()
                                      : std::make_unique<platform::CurlHttpClient>(options.ca_file);
  return std::make_unique<shell::UpdaterShellServices>(
      std::make_unique<updater::UpdateServices>(std::move(http), std::move(settings)), [] {
        log::info("tandrel_harness", "restart requested");
        return Status{};
      });
}

}  // namespace

int main(int argc, char** argv) {
  app::AppDirs options;
  UpdateOptions updates;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool update_option = arg == "--update-endpoint" || arg == "--update-pubkey" ||
                               arg == "--ca-file" || arg == "--install-target";
    if ((arg == "--data-dir" || arg == "--cache-dir") && rest.empty()) {
      if (i + 1 >= argc) return usage();
      (arg == "--data-dir" ? options.data_dir : options.cache_dir) = argv[++i];
    } else if (update_option && rest.empty()) {
      if (i + 1 >= argc) return usage();
      const std::string value = argv[++i];
      if (arg == "--update-endpoint") updates.endpoint = value;
      if (arg == "--update-pubkey") updates.public_key = value;
      if (arg == "--ca-file") updates.ca_file = value;
      if (arg == "--install-target") updates.install_target = value;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty()) return usage();
  const harness::Verb verb = harness::find_verb(rest[0]);
  if (!verb) {
    std::fprintf(stderr, "unknown %s `%s`\n", rest[0].starts_with('-') ? "option" : "verb",
                 rest[0].c_str());
    return usage();
  }

  const auto home = platform::ProcessEnv().get("HOME");
  if (!home || home->empty()) {
    std::fputs("HOME is not set\n", stderr);
    return 2;
  }
  if (!names_a_sysroot(platform::ProcessEnv().get(kSysrootEnv))) {
    std::fputs(
        "TANDREL_SYSROOT must name an existing folder other than \"/\": the harness "
        "never touches the machine's own system paths (such as /etc/hosts)\n",
        stderr);
    return 2;
  }
  log_to_stderr();

  auto main_thread = std::make_shared<platform::QueueMainThread>();
  main_thread->start_own_thread();
  int status = 1;
  {
    app::Application app(
        options, platform::default_services(main_thread, *home + "/.local/state/tandrel-standin"));
    const std::vector<std::string> args(rest.begin() + 1, rest.end());
    main_thread->run_sync([&] {
      try {
        static auto* const shell_services = harness_update_services(updates).release();
        harness::HarnessContext context{app, *main_thread, *shell_services};
        status = verb(context, args);
      } catch (const std::exception& e) {
        std::printf("internal error: %s\n", e.what());
        status = 1;
      }
    });
    std::fflush(stdout);

    // The loops use the app; none may run on into the static destructors.
    // The store is closed last, as the program's end closes it, so that the
    // database file alone holds everything the run wrote.
    const bool loops_stopped = switching::background_loops().stop(kWorkerWait);
    const bool workers_done = switching::wait_for_workers(kWorkerWait);
    const bool store_closed = harness::close_harness_store(kWorkerWait);
    if (!loops_stopped || !workers_done || !store_closed) {
      // A loop or a worker may still use the modules or the services: leave
      // without running any destructor under it.
      log::warn("tandrel_harness", "background threads still running; exiting without them",
                {log::flag("store_closed", store_closed)});
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
  }
  main_thread->stop();
  return status;
}
