/*
 * Picks the platform's no-replace rename: renameat2 with RENAME_NOREPLACE on Linux, renameatx_np
 * with RENAME_EXCL elsewhere.
 */
#include "platform/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>

namespace tandrel::platform {

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
#ifdef __linux__
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
#else
  return ::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL);
#endif
}

}  // namespace tandrel::platform
