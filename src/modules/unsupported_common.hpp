#pragma once
// A folder helper shared by the modules that are registered
// but not supported on this system (folder redirection, download location,
// Explorer favourites, notifications, taskbar and Start menu pins, virtual
// desktops).

#include <string>
#include <system_error>

namespace tandrel::modules::unsupported {

// Creates the folder and its missing parents (0777 before the file-creation
// mask). An existing folder is fine; anything else in the way is an error.
std::error_code create_folder_all(const std::string& path);

}  // namespace tandrel::modules::unsupported
