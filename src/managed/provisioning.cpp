/*
 * Enrols the device once from the administrator's provisioning file. It skips when a managed
 * source is already stored, reads the file within a size bound, parses it, trims and checks the
 * two values, and then stores them as the managed source. run_provisioning_step wraps this for
 * start-up and turns each outcome into a log line.
 */
#include "managed/provisioning.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "managed/config_reader.hpp"
#include "managed/file_text.hpp"
#include "modules/module_text.hpp"

namespace tandrel::managed {

namespace {

// An administrator's small JSON file; anything larger is not it.
constexpr std::size_t kMaxProvisioningBytes = std::size_t{1} << 20;

}  // namespace

Result<bool> apply_from(store::ProfileStore& store, const std::filesystem::path& path) {
  auto source = store.get_managed_source();
  if (!source) return fail(source.error());
  // Already managed: the file is not opened, so a file left in place cannot re-point an enrolled
  // device.
  if (*source) return false;

  auto text = read_file_text(path, kMaxProvisioningBytes);
  // A missing, unreadable, oversized or non-UTF-8 file means nothing to do rather than an error;
  // only a file that reads but fails to parse is an error.
  if (!text || !utf8::is_valid(*text)) return false;

  auto doc = read_provisioning(*text);
  if (!doc) {
    return fail(TandrelError::invalid_config(
        fmt::format("provisioning file is invalid: {}", doc.error().message)));
  }
  const std::string_view portal_url = modules::trim_white_space(doc->portal_url);
  const std::string_view org_id = modules::trim_white_space(doc->org_id);
  // A value of only white space trims to empty and is refused before anything is stored.
  if (portal_url.empty() || org_id.empty()) {
    return fail(TandrelError::invalid_config("provisioning file missing portal_url or org_id"));
  }
  if (Status s = store.set_managed_source(portal_url, org_id); !s) return fail(s.error());
  log::info("tandrel_lib::config::provisioning", "enrolled device from provisioning file",
            {{"org", std::string(org_id)}, {"portal", std::string(portal_url)}});
  return true;
}

void run_provisioning_step(store::ProfileStore& store, const std::filesystem::path& path) {
  auto enrolled = apply_from(store, path);
  // Errors are logged, not returned, so start-up goes on; false logs nothing.
  if (!enrolled) {
    log::warn("tandrel_lib", "provisioning file present but invalid",
              {{"error", enrolled.error().message()}});
  } else if (*enrolled) {
    log::info("tandrel_lib", "enrolled from provisioning file");
  }
}

}  // namespace tandrel::managed
