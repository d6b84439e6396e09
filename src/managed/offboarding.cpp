/*
 * Carries out leaving the organisation in a fixed order: read the managed source, switch to
 * Personal, push the offboarding record while the assurance settings still exist, then clear
 * assurance and source. It also writes the outcome as a flat JSON object.
 */
#include "managed/offboarding.hpp"

#include "json/writer.hpp"

namespace tandrel::managed {

std::string write_offboarding_result(const OffboardingResult& result) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_bool(w.key("was_managed"), result.was_managed);
  json::write_bool(w.key("reverted_to_personal"), result.reverted_to_personal);
  json::write_bool(w.key("evidence_pushed"), result.evidence_pushed);
  w.close();
  return out;
}

Result<OffboardingResult> perform_offboarding(switching::Core& core,
                                              const EvidenceServices& services,
                                              const std::optional<std::string>& reason) {
  store::ProfileStore& store = core.store();
  auto source = store.get_managed_source();
  if (!source) return fail(source.error());
  // Not managed: an all-false result, with no switch, no push and no store write.
  if (!*source) return OffboardingResult{};

  OffboardingResult result;
  result.was_managed = true;
  // A report, even one with failed modules, counts as reverted.
  result.reverted_to_personal = core.switch_mode(Mode::Personal).has_value();

  OffboardingRecord record;
  record.at = now_text(services.clock);
  // With no reason given, kDefaultOffboardingReason is recorded.
  record.reason = reason.value_or(std::string(kDefaultOffboardingReason));
  record.reverted_to_personal = result.reverted_to_personal;
  // Before the assurance settings go: they say whether and where to send.
  auto pushed = push_offboarding(store, services, (*source)->portal_url, (*source)->org_id, record);
  // A push error and a record left queued both give false here.
  result.evidence_pushed = pushed && *pushed;

  // Assurance is cleared before the source, so if this write fails the source stays and the device
  // still reads as managed.
  if (Status s = store.set_assurance(std::nullopt); !s) return fail(s.error());
  if (Status s = store.set_managed_source("", ""); !s) return fail(s.error());
  return result;
}

}  // namespace tandrel::managed
