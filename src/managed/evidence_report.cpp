/*
 * Builds the parts of a posture report from scan readings and stored device records, then writes
 * the report as compact JSON. The three selectors walk the organisation's definitions in order and
 * pick the matching device records, so records for ids that are no longer defined are dropped.
 * write_report then nests each entry through the per-kind writers below.
 */
#include "managed/evidence_report.hpp"

#include "json/writer.hpp"
#include "managed/org_items.hpp"

namespace tandrel::managed {
namespace {

void write_posture_entry(std::string& out, const PostureEntry& entry) {
  json::ObjectWriter w(out);
  json::write_string(w.key("name"), entry.name);
  json::write_string(w.key("status"), signal_status_text(entry.status));
  if (entry.detail) json::write_string(w.key("detail"), *entry.detail);
  json::write_string(w.key("read_at"), entry.read_at);
  w.close();
}

void write_attestation_record(std::string& out, const AttestationRecord& record) {
  json::ObjectWriter w(out);
  json::write_string(w.key("id"), record.id);
  json::write_bool(w.key("acknowledged"), true);
  json::write_string(w.key("acknowledged_at"), record.acknowledged_at);
  w.close();
}

void write_receipt_record(std::string& out, const CommsReceiptRecord& record) {
  json::ObjectWriter w(out);
  json::write_string(w.key("message_id"), record.message_id);
  // A receipt without a writable read time omits read_at but still reports acknowledged.
  if (record.read_at) json::write_string(w.key("read_at"), *record.read_at);
  json::write_bool(w.key("acknowledged"), record.acknowledged);
  w.close();
}

void write_offboarding_record(std::string& out, const OffboardingRecord& record) {
  json::ObjectWriter w(out);
  json::write_string(w.key("at"), record.at);
  json::write_string(w.key("reason"), record.reason);
  json::write_bool(w.key("reverted_to_personal"), record.reverted_to_personal);
  // managed_removed is written true for every offboarding record; the record has no field for it.
  json::write_bool(w.key("managed_removed"), true);
  w.close();
}

}  // namespace

std::vector<PostureEntry> shared_posture(const std::vector<PostureSignal>& readings,
                                         const std::vector<std::string>& allow_list) {
  std::vector<PostureEntry> entries;
  for (const auto& reading : readings) {
    if (!signal_shared(reading.name, allow_list)) continue;
    entries.push_back({reading.name, reading.status, reading.detail, reading.read_at});
  }
  return entries;
}

std::vector<AttestationRecord> attestation_records(const std::vector<AttestationDef>& definitions,
                                                   const std::vector<store::AttestationAck>& acks) {
  std::vector<AttestationRecord> records;
  for (const auto& definition : definitions) {
    // first_by_id takes the first matching ack, so repeated confirmations of one id count once,
    // and definitions without any ack are skipped.
    const store::AttestationAck* ack = first_by_id(acks, definition.id);
    if (!ack) continue;
    // An ack whose time to_rfc3339 cannot format is dropped rather than sent with an empty time.
    auto at = to_rfc3339(ack->acknowledged_at);
    if (!at) continue;
    records.push_back({definition.id, std::move(*at)});
  }
  return records;
}

std::vector<CommsReceiptRecord> comms_receipt_records(
    const std::vector<CommsMessage>& notices, const std::vector<store::CommsReceipt>& receipts) {
  std::vector<CommsReceiptRecord> records;
  for (const auto& notice : notices) {
    const store::CommsReceipt* receipt = first_by_id(receipts, notice.id);
    if (!receipt) continue;
    // Unlike attestations, a receipt is kept even when its read time cannot be formatted; the
    // empty result leaves read_at out.
    records.push_back({notice.id, to_rfc3339(receipt->read_at), receipt->acknowledged});
  }
  return records;
}

std::string write_report(const PostureReport& report) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("enrolment_id"), report.enrolment_id);
  json::write_string(w.key("org_id"), report.org_id);
  json::write_string(w.key("agent_version"), kAgentVersion);
  json::write_string(w.key("sent_at"), report.sent_at);
  json::write_list(w.key("posture"), report.posture, write_posture_entry);
  json::write_list(w.key("attestations"), report.attestations, write_attestation_record);
  json::write_list(w.key("comms_receipts"), report.comms_receipts, write_receipt_record);
  // With no offboarding the key is still written, as the literal null, so every report carries all
  // eight keys.
  if (report.offboarding) {
    write_offboarding_record(w.key("offboarding"), *report.offboarding);
  } else {
    w.key("offboarding") += "null";
  }
  w.close();
  return out;
}

}  // namespace tandrel::managed
