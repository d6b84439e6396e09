#pragma once
// What every request to the organisation portal shares: the base address,
// the time limit and the texts of a status code.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/http_client.hpp"

namespace tandrel::managed {

// Total time limit of one portal request.
inline constexpr std::chrono::milliseconds kPortalTimeout{15000};

// The portal URL with every trailing "/" removed ("x//" gives "x").
std::string_view portal_base(std::string_view portal_url);

// The code and its standard reason phrase ("404 Not Found"), whatever
// phrase the server sent; "599 <unknown status code>" for codes without one.
std::string status_text(int code);

// POSTs a JSON body (Content-Type: application/json, nothing else sent).
// A POST never follows a redirect, and the answer comes back as soon as its
// headers arrive: a 2xx answer counts without waiting for a slow body.
// No client is an error of its own ("no HTTP client"); otherwise the
// client's answer or failure as it is.
Result<platform::HttpResponse> post_json(platform::HttpClient* http, std::string url,
                                         std::string body, std::chrono::milliseconds timeout);

}  // namespace tandrel::managed
