#pragma once
// The configuration request to the organisation portal.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "managed/portal_request.hpp"
#include "platform/http_client.hpp"

namespace tandrel::managed {

struct FetchLimits {
  std::chrono::milliseconds timeout = kPortalTimeout;
  // A larger answer is a failed read of the body.
  std::size_t max_body = std::size_t{8} << 20;
};

// GET <portal_url without trailing "/">/api/config/<org_id> (the id as
// stored, not escaped), nothing else sent. The body of a 2xx answer, else an
// InvalidConfig error naming the step: "config fetch failed: {}" (no
// answer), "portal returned {}" (status and standard phrase) or "reading
// config response: {}" (a 2xx answer whose body could not be read).
Result<std::string> fetch(platform::HttpClient& http, std::string_view portal_url,
                          std::string_view org_id, const FetchLimits& limits = {});

}  // namespace tandrel::managed
