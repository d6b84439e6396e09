#pragma once
// Names and file contents of the desktop shortcuts: the file-name
// sanitiser, the web shortcut file, the host of a shortcut's address and the
// cache file name of an icon source.

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::modules::desktop_shortcut {

// A safe file name: path separators, characters the desktop refuses and
// control characters become "-", white space and leading or trailing dots
// go; an empty result is "shortcut".
std::string sanitize(std::string_view text);

// The managed folder's name from the profile's folder setting (absent or
// blank: "Work Apps").
std::string folder_name(const std::string* setting);

// The content of a web shortcut (.webloc) file pointing at the address.
std::string webloc_content(std::string_view url);

// The host part of an address as the favicon lookup needs it (not lower-cased):
// after "://", before any path, query or fragment, after user info, before
// the port, trimmed. Empty when there is none.
std::string_view url_host(std::string_view url);

// Whether the (lower-case) host is a plain host name or address that may be
// put into the favicon service's path: letters, digits, "-" and "." only, no
// empty label.
bool is_plain_host(std::string_view host);

// SipHash-1-3 with both keys zero over the bytes.
std::uint64_t siphash13(std::string_view bytes);

// The icon cache's file name for an icon source: 16 hex digits of the
// source's hash and an extension ("png", "img" or "ico").
std::string icon_cache_name(std::string_view source);

}  // namespace tandrel::modules::desktop_shortcut
