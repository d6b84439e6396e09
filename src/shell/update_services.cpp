/*
 * Serves the updater's shell calls. UpdateServices owns the HTTP client and an updater built over
 * that client, turns a check's offer into JSON text, checks the `rid` argument before an install,
 * and runs the restart function it was given. make_program_update_services wires in the build's
 * updater settings, a curl client and a ProcessRestart of the running executable.
 */
#include "shell/update_services.hpp"

#include "platform/linux/curl_http_client.hpp"
#include "shell/app_config.hpp"
#include "shell/process_restart.hpp"

namespace tandrel::shell {

// The updater receives a reference to the client held in http_, so http_ must be set first and
// outlive it.
UpdateServices::UpdateServices(std::unique_ptr<platform::HttpClient> http, UpdaterSettings settings,
                               std::function<Status()> restart)
    : http_(std::move(http)), updater_(std::move(settings), *http_), restart_(std::move(restart)) {}

Result<std::string> UpdateServices::check_for_update() {
  auto offer = updater_.check();
  // Check errors pass through; an offer is returned as the JSON text made by offer_json.
  if (!offer) return fail(offer.error());
  return offer_json(*offer);
}

Status UpdateServices::download_and_install(const json::Value& args,
                                            const ShellProgress& progress) {
  // A missing or non-string `rid` fails before anything is downloaded.
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_string()) {
    return fail(TandrelError::other(
        "updater.download_and_install needs the `rid` of an update that updater.check offered"));
  }
  return updater_.download_and_install(rid->get_ref<const std::string&>(), progress);
}

Status UpdateServices::restart() {
  return restart_();
}

std::unique_ptr<ShellServices> make_program_update_services(std::filesystem::path exe,
                                                            std::vector<std::string> argv) {
  UpdaterSettings settings;
  settings.endpoint = std::string(app_config::kUpdater.endpoint);
  settings.public_key = std::string(app_config::kUpdater.public_key);
  settings.current_version = std::string(app_config::kVersion);
  // exe is copied here before it is moved below; reversing the order would leave install_target
  // empty.
  settings.install_target = exe;
  // std::function needs a copyable callable, so the restart is held by a shared_ptr and every copy
  // shares one ProcessRestart.
  auto restart = std::make_shared<ProcessRestart>(std::move(exe), std::move(argv));
  return std::make_unique<UpdateServices>(std::make_unique<platform::CurlHttpClient>(),
                                          std::move(settings),
                                          [restart] { return restart->restart(); });
}

}  // namespace tandrel::shell
