#pragma once
// The device's check-in: after each successful pull it tells the portal
// that it is alive, with its own enrolment id (never the organisation's
// override) and which organisation it is enrolled with.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "managed/portal_request.hpp"
#include "platform/http_client.hpp"

namespace tandrel::managed {

struct CheckinPayload {
  std::string enrolment_id;
  std::string org_id;
};

// {"enrolment_id":…,"org_id":…,"agent_version":<kAgentVersion>,"platform":"macos"}
std::string write_checkin(const CheckinPayload& payload);

namespace checkin {

// POSTs the payload as application/json to the portal URL (trailing "/"
// removed) + "/api/checkin"; no redirect is followed. Any 2xx answer is
// success, without waiting for its body. Errors: "http client: {}",
// "check-in failed: {}" (no answer), "portal check-in returned {}".
Status send(platform::HttpClient* http, std::string_view portal_url, const CheckinPayload& payload,
            std::chrono::milliseconds timeout = kPortalTimeout);

}  // namespace checkin
}  // namespace tandrel::managed
