/*
 * Serves the custom scheme from an asset lookup. register_page_scheme stores the lookup in a heap
 * SchemeState owned by the web context. on_request answers only URIs on the page origin and asks
 * the lookup for the path. answer builds every response, found or not, with the policy and nosniff
 * headers.
 */
#include "shell/gtk/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/app_config.hpp"

namespace tandrel::shell::gtk {
namespace {

struct SchemeState {
  AssetLookup lookup;
};

void answer(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
            std::string_view body) {
  // The body is the table's own copy, which lives as long as the program.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // The mime and policy views may not end in a NUL, so they are copied into strings before going
  // to the C calls.
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy(app_config::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Once headers are given, WebKit takes the type from them.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::ServedAsset* asset =
      uri && path && is_page_url(uri) ? state->lookup(path) : nullptr;
  if (!asset) {
    answer(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  answer(request, 200, "OK", asset->mime, asset->body);
}

}  // namespace

bool is_page_url(std::string_view url) {
  // The origin followed by a path; "tandrel://localhost.evil/" or
  // "tandrel://localhost:1/" is another origin.
  return url.starts_with(kPageOrigin) && url.size() > kPageOrigin.size() &&
         url[kPageOrigin.size()] == '/';
}

void register_page_scheme(WebKitWebContext* context, AssetLookup lookup) {
  const std::string scheme(kPageScheme);
  // The state lives on the heap for as long as the context keeps the handler, and the destroy
  // notify deletes it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         new SchemeState{std::move(lookup)},
                                         [](gpointer p) { delete static_cast<SchemeState*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tandrel::shell::gtk
