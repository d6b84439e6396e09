/*
 * Builds the check-in body and POSTs it to the portal. write_checkin fixes the key order and adds
 * the agent version constant and the platform text. send maps each kind of failure to an
 * InvalidConfig error that names the step.
 */
#include "managed/checkin.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "managed/evidence_report.hpp"

namespace tandrel::managed {

std::string write_checkin(const CheckinPayload& payload) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("enrolment_id"), payload.enrolment_id);
  json::write_string(w.key("org_id"), payload.org_id);
  json::write_string(w.key("agent_version"), kAgentVersion);
  json::write_string(w.key("platform"), "macos");
  w.close();
  return out;
}

namespace checkin {

Status send(platform::HttpClient* http, std::string_view portal_url, const CheckinPayload& payload,
            std::chrono::milliseconds timeout) {
  // A null client is rejected before any URL or body is built.
  if (!http) return fail(TandrelError::invalid_config("http client: no HTTP client"));
  auto response = post_json(http, fmt::format("{}/api/checkin", portal_base(portal_url)),
                            write_checkin(payload), timeout);
  if (!response) {
    return fail(TandrelError::invalid_config(
        fmt::format("check-in failed: {}", response.error().message())));
  }
  // An answer arrived but with a non-2xx status, which the error reports as text.
  if (!response->ok()) {
    return fail(TandrelError::invalid_config(
        fmt::format("portal check-in returned {}", status_text(response->status))));
  }
  return {};
}

}  // namespace checkin
}  // namespace tandrel::managed
