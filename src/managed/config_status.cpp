/*
 * Formats the outcome of a pull into the stored status texts and assembles the page's
 * configuration status from the store. build_status reads the managed source and three meta keys,
 * stopping at the first store error, and write_config_status renders the result as compact JSON.
 */
#include "managed/config_status.hpp"

#include "json/writer.hpp"

namespace tandrel::managed {

std::string pull_status_ok(const ManagedStatus& status) {
  std::string text = "ok: ";
  // A missing name prints "(unnamed org)", but a present empty name prints nothing, giving "ok: ".
  text += status.org_name ? *status.org_name : std::string("(unnamed org)");
  if (status.from_cache) text += " (from cache)";
  return text;
}

std::string pull_status_error(const TandrelError& error) {
  return "error: " + error.message();
}

std::string write_config_status(const ConfigStatus& status) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_bool(w.key("managed"), status.managed);
  json::write_string_or_null(w.key("org_name"), status.org_name);
  json::write_string_or_null(w.key("portal_url"), status.portal_url);
  json::write_string_or_null(w.key("org_id"), status.org_id);
  json::write_string_or_null(w.key("pull_status"), status.pull_status);
  json::write_string_or_null(w.key("pull_at"), status.pull_at);
  w.close();
  return out;
}

Result<ConfigStatus> build_status(store::ProfileStore& store) {
  auto source = store.get_managed_source();
  if (!source) return fail(source.error());
  auto org_name = store.meta_get("managed_org_name");
  if (!org_name) return fail(org_name.error());
  auto pull_status = store.meta_get("pull_status");
  if (!pull_status) return fail(pull_status.error());
  auto pull_at = store.meta_get("pull_at");
  if (!pull_at) return fail(pull_at.error());

  ConfigStatus status;
  status.managed = source->has_value();
  // An empty stored name counts as none, so the page never sees an empty org_name.
  if (*org_name && !(*org_name)->empty()) status.org_name = std::move(**org_name);
  // The portal URL and organisation id come only from the managed source, so both stay null while
  // the device is not managed.
  if (*source) {
    status.portal_url = (*source)->portal_url;
    status.org_id = (*source)->org_id;
  }
  status.pull_status = std::move(*pull_status);
  status.pull_at = std::move(*pull_at);
  return status;
}

}  // namespace tandrel::managed
