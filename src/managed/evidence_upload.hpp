#pragma once
// Evidence reports on their way to the organisation: each cycle builds one
// signed report, queues it, then uploads what is queued, oldest first. An
// envelope leaves the queue only once the portal accepted it (a 2xx answer),
// so nothing is lost while the portal is down; the queue keeps the newest
// ProfileStore::kEvidenceQueueCap.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "managed/clock.hpp"
#include "managed/evidence_report.hpp"
#include "managed/portal_request.hpp"
#include "managed/signals.hpp"
#include "platform/http_client.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

// At most this many queued envelopes are uploaded per cycle.
inline constexpr std::int64_t kEvidenceBatch = 20;

struct EvidenceServices {
  platform::HttpClient* http = nullptr;
  SignalTools tools;
  Clock clock = system_clock();
  std::chrono::milliseconds timeout = kPortalTimeout;
};

// The organisation's `evidence_endpoint` exactly as given, else the portal
// URL without trailing "/" + "/api/evidence".
std::string evidence_endpoint(const AssuranceConfig& assurance, std::string_view portal_url);

// POSTs one envelope as application/json, nothing else sent, no redirect
// followed. A 2xx answer is accepted without waiting for its body. Errors:
// "http client: {}", "evidence push failed: {}" (no answer), "evidence
// endpoint returned {}" (status and standard phrase).
Status send_evidence(const EvidenceServices& services, std::string_view endpoint,
                     std::string_view envelope);

// One cycle under the caller's core lock. With assurance absent or off,
// nothing is built or sent and what is queued stays. Otherwise: scan the
// shared signals, build and sign the report, queue it, then upload up to
// kEvidenceBatch queued envelopes oldest first. An envelope made for
// another organisation is dropped, never sent. The first failed upload
// ends the cycle successfully (logged; the rest stays queued); a store
// error ends it with that error.
Status evidence_tick(store::ProfileStore& store, const EvidenceServices& services,
                     std::string_view portal_url, std::string_view org_id);

// The last report of a device that leaves: as a cycle, with the record and
// no attestations or notice receipts. True when the portal accepted the
// record's own envelope during this call, or when none was due (assurance
// absent or off); false when it stays queued.
Result<bool> push_offboarding(store::ProfileStore& store, const EvidenceServices& services,
                              std::string_view portal_url, std::string_view org_id,
                              const OffboardingRecord& record);

}  // namespace tandrel::managed
