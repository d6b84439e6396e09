/*
 * Adapts updater::UpdateServices to the shell's service interface: check and install are forwarded
 * unchanged, and restart runs the function given. make_program_update_services builds it from the
 * build's updater settings, a curl client and a ProcessRestart of the running executable.
 */
#include "shell/updater_shell_services.hpp"

#include "platform/linux/curl_http_client.hpp"
#include "shell/app_config.hpp"
#include "shell/process_restart.hpp"

namespace tandrel::shell {

UpdaterShellServices::UpdaterShellServices(std::unique_ptr<updater::UpdateServices> updates,
                                           std::function<Status()> restart)
    : updates_(std::move(updates)), restart_(std::move(restart)) {}

Result<std::string> UpdaterShellServices::check_for_update() {
  // Results and errors come back exactly as the update services give them.
  return updates_->check_for_update();
}

Status UpdaterShellServices::download_and_install(const json::Value& args,
                                                  const ShellProgress& progress) {
  return updates_->download_and_install(args, progress);
}

Status UpdaterShellServices::restart() {
  return restart_();
}

std::unique_ptr<ShellServices> make_program_update_services(std::filesystem::path exe,
                                                            std::vector<std::string> argv) {
  updater::UpdaterSettings settings;
  settings.endpoint = std::string(app_config::kUpdater.endpoint);
  settings.public_key = std::string(app_config::kUpdater.public_key);
  settings.current_version = std::string(app_config::kVersion);
  // exe is copied into the settings before it is moved into ProcessRestart; the other order would
  // leave the target empty.
  settings.install_target = exe;
  // Shared so that the copyable std::function can hold it and every copy restarts through the same
  // object.
  auto restart = std::make_shared<ProcessRestart>(std::move(exe), std::move(argv));
  return std::make_unique<UpdaterShellServices>(
      std::make_unique<updater::UpdateServices>(std::make_unique<platform::CurlHttpClient>(),
                                                std::move(settings)),
      [restart] { return restart->restart(); });
}

}  // namespace tandrel::shell
