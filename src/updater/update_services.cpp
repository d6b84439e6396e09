/*
 * Adapts the page's updater calls to Updater. A check's offer is turned into JSON text, and an
 * install request is reduced to the rid string it carries.
 */
#include "updater/update_services.hpp"

namespace tandrel::updater {

// http_ is declared before updater_, so the client is owned and alive when updater_ takes its
// reference to it.
UpdateServices::UpdateServices(std::unique_ptr<platform::HttpClient> http, UpdaterSettings settings)
    : http_(std::move(http)), updater_(std::move(settings), *http_) {}

Result<std::string> UpdateServices::check_for_update() {
  auto offer = updater_.check();
  if (!offer) return fail(offer.error());
  return offer_json(*offer);
}

Status UpdateServices::download_and_install(const json::Value& args,
                                            const UpdateProgress& progress) {
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_string()) {
    return fail(TandrelError::other(
        "updater.download_and_install needs the `rid` of an update that updater.check offered"));
  }
  return updater_.download_and_install(rid->get_ref<const std::string&>(), progress);
}

}  // namespace tandrel::updater
