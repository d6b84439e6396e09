#include "managed/config_fetch.hpp"

#include <fmt/format.h>

namespace tandrel::managed {

Result<std::string> fetch(platform::HttpClient& http, std::string_view portal_url,
                          std::string_view org_id, const FetchLimits& limits) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::Get;
  request.url = fmt::format("{}/api/config/{}", portal_base(portal_url), org_id);
  request.timeout = limits.timeout;
  request.max_body = limits.max_body;
  request.body_use = platform::BodyUse::ReadOnSuccess;

  auto response = http.send(request);
  // Cut short by the program's end: the portal did not fail, so the caller
  // must be able to tell this from a failed fetch.
  if (!response && response.error().is_program_ending()) return fail(response.error());
  if (!response) {
    return fail(TandrelError::invalid_config(
        fmt::format("config fetch failed: {}", response.error().message())));
  }
  if (!response->ok()) {
    return fail(TandrelError::invalid_config(
        fmt::format("portal returned {}", status_text(response->status))));
  }
  if (!response->body_error.empty()) {
    return fail(TandrelError::invalid_config(
        fmt::format("reading config response: {}", response->body_error)));
  }
  return std::move(response->body);
}

}  // namespace tandrel::managed
