#pragma once
// The temporary files that an atomic replace writes beside its target, and
// the clearing of those that a killed process left behind.
//
// A write that dies before its rename (killed, crashed, power lost) leaves
// its temporary file for ever: after a killed update install that can be a
// whole release beside the program. Each name carries the id of the process
// that made it, so a later writer can tell a file still being written from
// a leftover.

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

// ".<name>.tmp-<pid>-<n>": the temporary file for the target `name`.
std::string atomic_temp_name(std::string_view name, pid_t pid, unsigned n);

// The process id in a name of exactly that form, else nothing.
std::optional<pid_t> atomic_temp_owner(std::string_view file_name);

// Removes the temporary files of that form directly in `folder` whose
// process no longer runs, and returns how many. Only regular files owned by
// this user are removed: a symbolic link or anything else under such a name
// stays, and nothing outside the folder is reached. With `levels` above 0 the
// folders inside it are cleared too, that many levels down (never through a
// symbolic link). A folder that cannot be read is skipped.
std::size_t remove_stale_atomic_temp_files(const std::filesystem::path& folder, int levels = 0);

}  // namespace tandrel::platform
