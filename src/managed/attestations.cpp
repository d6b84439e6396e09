/*
 * Decides whether each of the organisation's attestations must be confirmed again and renders the
 * result as JSON. attestation_views walks the definitions in order and finds the device's
 * confirmation row with first_by_id. It then asks attestation_due whether more than the cadence
 * has passed since that confirmation. write_attestation_views serialises the views as an array of
 * objects with a fixed key order.
 */
#include "managed/attestations.hpp"

#include "json/writer.hpp"
#include "managed/clock.hpp"
#include "managed/org_items.hpp"

namespace tandrel::managed {

bool attestation_due(std::uint32_t cadence_days, std::int64_t acknowledged_at, std::int64_t now) {
  // A cadence of 0 means the attestation never comes due again.
  if (cadence_days == 0) return false;
  // At most 4294967295 * 86400 (about 3.7e14): fits in 64 bits. The
  // difference of two stored times can overflow only at the extremes of the
  // range; there the comparison is made without subtracting.
  const std::int64_t cadence_seconds = static_cast<std::int64_t>(cadence_days) * 86400;
  std::int64_t elapsed = 0;
  // When the subtraction overflows, the order of the two times decides alone. Otherwise, with a
  // 30-day cadence (2592000 s) and a confirmation at 1000, now = 2593000 is not due and 2593001
  // is.
  if (__builtin_sub_overflow(now, acknowledged_at, &elapsed)) return now > acknowledged_at;
  return elapsed > cadence_seconds;
}

std::vector<AttestationView> attestation_views(const std::vector<AttestationDef>& definitions,
                                               const std::vector<store::AttestationAck>& acks,
                                               std::int64_t now) {
  std::vector<AttestationView> views;
  views.reserve(definitions.size());
  for (const auto& def : definitions) {
    // Starts out unconfirmed and due; a matching row overwrites all three of those fields.
    AttestationView view{def.id, def.text, def.cadence_days, false, std::nullopt, true};
    if (const auto* ack = first_by_id(acks, def.id)) {
      view.acknowledged = true;
      // to_rfc3339 gives none outside the years 0000 to 9999, so an acknowledged view can still
      // carry a null acknowledged_at.
      view.acknowledged_at = to_rfc3339(ack->acknowledged_at);
      view.due = attestation_due(def.cadence_days, ack->acknowledged_at, now);
    }
    views.push_back(std::move(view));
  }
  return views;
}

std::string write_attestation_views(const std::vector<AttestationView>& views) {
  std::string out;
  json::write_list(out, views, [](std::string& o, const AttestationView& v) {
    json::ObjectWriter w(o);
    json::write_string(w.key("id"), v.id);
    json::write_string(w.key("text"), v.text);
    json::write_unsigned(w.key("cadence_days"), v.cadence_days);
    json::write_bool(w.key("acknowledged"), v.acknowledged);
    json::write_string_or_null(w.key("acknowledged_at"), v.acknowledged_at);
    json::write_bool(w.key("due"), v.due);
    w.close();
  });
  return out;
}

}  // namespace tandrel::managed
