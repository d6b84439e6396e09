#pragma once
// The registry start-up builds: the sixteen platform modules in their fixed
// order.

#include <filesystem>

#include "platform/services.hpp"
#include "switching/module_registry.hpp"

namespace tandrel::modules {

// base_dir is the per-user cache directory (or the data directory when no
// cache directory can be resolved): generated wallpapers go to
// base_dir/"wallpapers", the desktop-shortcut records to
// base_dir/"desktop-shortcuts". The hosts file is "/etc/hosts", re-rooted by
// the services' system paths. Creates no directories, touches no files.
switching::ModuleRegistry build_registry(const std::filesystem::path& base_dir,
                                         const platform::Services& services);

}  // namespace tandrel::modules
