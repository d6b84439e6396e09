#pragma once
// What an earlier run that was killed (or crashed, or lost its power) can
// have left behind, cleared at start-up before anything else writes: the
// temporary files of atomic writes in the program's own folders, and a hosts
// file torn by a rewrite that was cut short.

#include <filesystem>

#include "platform/services.hpp"

namespace tandrel::app {

// `data_dir` and `module_base` (the modules' folder: the cache, else the
// data folder) are the program's own, and so is the stand-ins' state folder
// of `services`; each is cleared two levels down. Never fails: what cannot
// be cleared now stays for the next write of its folder or the next start.
void clear_killed_run_leftovers(const std::filesystem::path& data_dir,
                                const std::filesystem::path& module_base,
                                const platform::Services& services);

}  // namespace tandrel::app
