#pragma once
// The page's own origin, tandrel://localhost: a custom scheme answered only
// from the embedded asset table (never from disk), with the content security
// policy as a response header on every answer, 404s included.

#include <functional>
#include <string_view>

#include "shell/embedded_assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tandrel::shell::gtk {

inline constexpr std::string_view kPageScheme = "tandrel";
// Every page address starts with this; anything else is another origin.
inline constexpr std::string_view kPageOrigin = "tandrel://localhost";
inline constexpr std::string_view kPageUrl = "tandrel://localhost/index.html";

// Looks a request path up ("/" is the document); null = not found.
using AssetLookup = std::function<const assets::ServedAsset*(std::string_view path)>;

// True for addresses of the page's origin (tandrel://localhost/...).
bool is_page_url(std::string_view url);

// Registers the scheme on the context: served from `lookup`, marked secure
// (so module scripts and the policy behave as on https) and CORS-enabled
// (the built page loads its script with crossorigin).
void register_page_scheme(WebKitWebContext* context, AssetLookup lookup);

}  // namespace tandrel::shell::gtk
