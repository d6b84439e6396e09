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

// Whether the name is of that form and its process no longer runs.
bool is_stale_atomic_temp(std::string_view file_name);

// What to do with a folder under that naming whose process no longer runs:
// one a group of files was being made in. Only the program's own folders
// hold such folders; anywhere else one is left alone.
enum class StaleFolders { Keep, Remove };

// Removes the temporary files of that form directly in `folder` whose
// process no longer runs, and returns how many. Only regular files owned by
// this user are removed (with StaleFolders::Remove also folders of that
// form owned by this user, with everything in them, links inside removed,
// never followed): a symbolic link or anything else under such a name
// stays, and nothing outside the folder is reached. With `levels` above 0 the
// folders inside it are cleared too, that many levels down (never through a
// symbolic link). A folder that cannot be read is skipped.
std::size_t remove_stale_atomic_temp_files(const std::filesystem::path& folder, int levels = 0,
                                           StaleFolders stale_folders = StaleFolders::Keep);

}  // namespace tandrel::platform
