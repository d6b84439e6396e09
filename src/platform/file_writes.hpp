#pragma once
// The small steps every durable write of ours is made of: a write that goes
// on until every byte is out, the errno of a failed call as an error code,
// a link's target as the file to replace, and a flush of a folder so a
// rename in it survives a crash.

#include <string>
#include <string_view>
#include <system_error>

namespace tandrel::platform {

// The errno of the call that just failed.
std::error_code last_errno();

// Writes every byte, going on after interruptions and short writes.
std::error_code write_all(int fd, std::string_view bytes);

// The file a write to `path` should replace: the target of a symbolic link,
// so the link itself survives; `path` itself otherwise.
std::string link_target_or_self(const std::string& path);

// Flushes a folder's entries (a rename in it) to disk; best effort.
void sync_folder(const std::string& folder);

}  // namespace tandrel::platform
