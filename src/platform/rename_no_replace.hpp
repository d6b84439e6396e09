#pragma once
// A rename that never replaces: it fails with EEXIST when something is at
// the new name already, where rename(2) would silently replace it.

namespace tandrel::platform {

// Renames `from` in `from_dir` to `to` in `to_dir` (AT_FDCWD: the current
// folder) unless something is at `to` already. 0, or -1 with errno set.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace tandrel::platform
