#pragma once
// Folders the program makes for its own files (data, cache, the stand-ins'
// state): whatever it creates is readable by its owner only, since these
// files hold the organisation's configuration, wallpaper addresses and the
// paths of the user's shortcuts.

#include <filesystem>
#include <system_error>

namespace tandrel::platform {

// As std::filesystem::create_directories, but every folder it creates is
// 0700. A folder that already exists keeps its mode (it may be the user's
// choice). An error when something other than a folder is in the way.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace tandrel::platform
