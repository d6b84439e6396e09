#pragma once
// Small text and folder helpers shared by the modules that are registered
// but not supported on this system (folder redirection, download location,
// Explorer favourites, notifications, taskbar and Start menu pins, virtual
// desktops).

#include <string>
#include <string_view>
#include <system_error>

namespace tandrel::modules::unsupported {

// Removes Unicode White_Space (not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping (final sigma included).
std::string lower_unicode(std::string_view text);

// Creates the folder and its missing parents (0777 before the file-creation
// mask). An existing folder is fine; anything else in the way is an error.
std::error_code create_folder_all(const std::string& path);

}  // namespace tandrel::modules::unsupported
