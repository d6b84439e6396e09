/*
 * Assembles the privacy summary from the stored organisation name and assurance settings and
 * writes it as a JSON object. Shared labels come from walking the signal registry in its own order
 * and keeping each signal whose id signal_shared accepts against the allow-list.
 */
#include "managed/privacy_summary.hpp"

#include "json/writer.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

PrivacySummary privacy_summary(std::optional<std::string> org_name,
                               const std::optional<AssuranceConfig>& assurance,
                               const SignalRegistry& registry) {
  PrivacySummary summary;
  // An empty name is stored as none, so the JSON shows null.
  if (org_name && !org_name->empty()) summary.org_name = std::move(org_name);
  // With assurance off, no labels and zero counts are reported, even if the settings list some.
  if (!assurance || !assurance->enabled) return summary;
  summary.assurance_enabled = true;
  // Labels follow registry order; an allow-listed id the registry does not hold adds no label.
  for (const auto& signal : registry.signals()) {
    if (signal_shared(signal->id(), assurance->posture_signals)) {
      summary.shared_signals.emplace_back(signal->label());
    }
  }
  // These count the defined items, whether or not any were confirmed or read.
  summary.attestations = assurance->attestations.size();
  summary.comms = assurance->comms.size();
  return summary;
}

Result<PrivacySummary> read_privacy_summary(store::ProfileStore& store) {
  auto org_name = store.meta_get("managed_org_name");
  if (!org_name) return fail(std::move(org_name).error());
  auto assurance = store.get_assurance();
  if (!assurance) return fail(std::move(assurance).error());
  // Only ids and labels are asked of the registry: it gets no tools.
  return privacy_summary(std::move(*org_name), *assurance, build_signal_registry({}));
}

std::string write_privacy_summary(const PrivacySummary& summary) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_bool(w.key("assurance_enabled"), summary.assurance_enabled);
  json::write_string_or_null(w.key("org_name"), summary.org_name);
  json::write_string_list(w.key("shared_signals"), summary.shared_signals);
  json::write_unsigned(w.key("attestations"), summary.attestations);
  json::write_unsigned(w.key("comms"), summary.comms);
  w.close();
  return out;
}

}  // namespace tandrel::managed
