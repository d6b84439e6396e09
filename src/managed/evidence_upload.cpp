/*
 * Builds, signs, queues and uploads evidence reports for the organisation's portal. The periodic
 * tick and the offboarding push share build_and_push, which does nothing unless assurance is
 * enabled. When it is, it signs the report, enqueues the envelope and then flushes the queue
 * through send_evidence, stopping at the first failed send, so unsent envelopes stay stored for a
 * later call.
 */
#include "managed/evidence_upload.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/log.hpp"
#include "managed/evidence_envelope.hpp"
#include "managed/org_items.hpp"

namespace tandrel::managed {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::assurance::evidence";

// What a report needs beyond the scan: the record of a leaving device, or
// the confirmations and receipts kept on the device.
struct ReportKind {
  // This is set only for an offboarding push; when present it takes the place of the attestation
  // and receipt lists.
  std::optional<OffboardingRecord> offboarding;
  std::string_view deferred_message;
};

// Uploads queued envelopes oldest first. Gives whether `own` (an envelope
// text) was among those the portal accepted.
Result<bool> flush_queue(store::ProfileStore& store, const EvidenceServices& services,
                         std::string_view endpoint, std::string_view org_id, std::string_view own,
                         std::string_view deferred_message) {
  auto pending = store.pending_evidence(kEvidenceBatch);
  if (!pending) return fail(pending.error());
  bool own_accepted = false;
  for (const auto& queued : *pending) {
    // Queued under an earlier enrolment: never hand it to this portal.
    if (envelope_org_id(queued.envelope) != org_id) {
      // Such envelopes are deleted, not sent; an unreadable envelope gives none and is deleted
      // too.
      if (Status s = store.delete_evidence(queued.id); !s) return fail(s.error());
      continue;
    }
    if (Status sent = send_evidence(services, endpoint, queued.envelope); !sent) {
      log::warn(kTarget, deferred_message, {{"error", sent.error().message()}});
      // Returning at the first failure keeps this envelope and every later one queued, and reports
      // only whether own was already accepted.
      return own_accepted;
    }
    // The envelope is deleted only after the portal accepted it, so a store failure here can lead
    // to sending it again on a later flush.
    if (Status s = store.delete_evidence(queued.id); !s) return fail(s.error());
    if (queued.envelope == own) own_accepted = true;
  }
  return own_accepted;
}

Result<bool> build_and_push(store::ProfileStore& store, const EvidenceServices& services,
                            std::string_view portal_url, std::string_view org_id,
                            const ReportKind& kind) {
  auto assurance = store.get_assurance();
  if (!assurance) return fail(assurance.error());
  // With no assurance settings, or with them disabled, nothing is built or sent and the result is
  // true.
  if (!*assurance || !(*assurance)->enabled) return true;
  const AssuranceConfig& config = **assurance;

  auto device_id = store.enrolment_id();
  if (!device_id) return fail(device_id.error());
  const std::string endpoint = evidence_endpoint(config, portal_url);

  PostureReport report;
  report.enrolment_id = config.enrolment_id.value_or(*device_id);
  report.org_id = std::string(org_id);
  // An offboarding report carries only the record; confirmations and receipts are read only for a
  // regular report.
  if (kind.offboarding) {
    report.offboarding = kind.offboarding;
  } else {
    auto acks = store.attestation_acks();
    if (!acks) return fail(acks.error());
    auto receipts = store.comms_receipts();
    if (!receipts) return fail(receipts.error());
    report.attestations = attestation_records(config.attestations, *acks);
    report.comms_receipts = comms_receipt_records(config.comms, *receipts);
  }
  report.sent_at = now_text(services.clock);
  report.posture = shared_posture(build_signal_registry(services.tools).scan(services.clock),
                                  config.posture_signals);

  auto envelope = sign_evidence(store, write_report(report));
  if (!envelope) return fail(envelope.error());
  // The envelope is queued before any upload, so it survives a failed send.
  if (Status s = store.enqueue_evidence(*envelope, now_text(services.clock)); !s) {
    return fail(s.error());
  }
  // The result says whether this very envelope was accepted during this flush.
  return flush_queue(store, services, endpoint, org_id, *envelope, kind.deferred_message);
}

}  // namespace

std::string evidence_endpoint(const AssuranceConfig& assurance, std::string_view portal_url) {
  // An endpoint in the assurance settings is used as given; otherwise "/api/evidence" is appended
  // to the portal base.
  if (assurance.evidence_endpoint) return *assurance.evidence_endpoint;
  return fmt::format("{}/api/evidence", portal_base(portal_url));
}

Status send_evidence(const EvidenceServices& services, std::string_view endpoint,
                     std::string_view envelope) {
  if (!services.http) return fail(TandrelError::invalid_config("http client: no HTTP client"));
  auto response =
      post_json(services.http, std::string(endpoint), std::string(envelope), services.timeout);
  if (!response) {
    return fail(TandrelError::invalid_config(
        fmt::format("evidence push failed: {}", response.error().message())));
  }
  if (!response->ok()) {
    return fail(TandrelError::invalid_config(
        fmt::format("evidence endpoint returned {}", status_text(response->status))));
  }
  return {};
}

Status evidence_tick(store::ProfileStore& store, const EvidenceServices& services,
                     std::string_view portal_url, std::string_view org_id) {
  // The tick ignores whether its own envelope went out; only store or signing errors fail it.
  auto pushed = build_and_push(store, services, portal_url, org_id,
                               {std::nullopt, "evidence push deferred; keeping queued"});
  if (!pushed) return fail(pushed.error());
  return {};
}

Result<bool> push_offboarding(store::ProfileStore& store, const EvidenceServices& services,
                              std::string_view portal_url, std::string_view org_id,
                              const OffboardingRecord& record) {
  return build_and_push(store, services, portal_url, org_id,
                        {record, "offboarding push deferred; queued"});
}

}  // namespace tandrel::managed
