#pragma once
// Reading and rewriting the hosts file in place.
//
// The file belongs to the system (on macOS root:wheel, mode 0644, plus the
// access entry that lets the user write it), and its folder is not the
// user's: the content is replaced inside the same file, never through a new
// file and a rename, so owner, mode and access entry stay as they are.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "modules/web_filter/hosts_rewrite_journal.hpp"

namespace tandrel::modules::hosts {

struct HostsFile {
  std::string bytes;
  // False when there is no file (its content then counts as empty).
  bool exists = false;
};

// The whole file. A missing file is empty; a file that cannot be read, is
// not a regular file or is not UTF-8 text is an error, so it is never
// replaced by something built from a wrong reading of it. `room_after`
// gives, for the file's size, how much room to keep free after the bytes,
// so the new content can follow them in the same buffer.
Result<HostsFile> read_hosts_file(
    const std::string& path,
    const std::function<std::size_t(std::size_t)>& room_after = [](std::size_t) { return 0; });

// Replaces the content `current` (as read; `existed` false when there was no
// file) with `next`. The first `user_length` bytes of `next` are the user's
// own text and the rest is the program's block. When the user's text itself
// changes, both texts are kept in the journal until the new one is synced.
// On a failure the original bytes are put back as far as possible and the
// first error is returned. Call recover_interrupted_rewrite before reading
// the file that `current` comes from.
Status rewrite_hosts_file(const HostsFiles& files, std::string_view current, bool existed,
                          std::string_view next, std::size_t user_length);

// What recover_interrupted_rewrite found.
enum class Recovery {
  // No rewrite was cut short.
  NothingPending,
  // The file already held the old or the new text whole; the copy is gone.
  AlreadyWhole,
  // The file was part old, part new text; the old text is back.
  RestoredOldText,
  // The file is no mix of the two texts (changed since, or gone), or the
  // copy was not one this program wrote for this file: the file is left as
  // it is and the copy kept aside (Recovered::kept_copy).
  LeftAsItIs,
};

struct Recovered {
  Recovery what = Recovery::NothingPending;
  // LeftAsItIs: where the copy now is, until the user removes it.
  std::string kept_copy;
};

// Puts the hosts file back in one piece after a rewrite that was cut short
// (killed, crashed, power lost), from the copy in the journal. An error
// means the file may still be torn: it must not be rewritten now (the copy
// stays for the next try).
Result<Recovered> recover_interrupted_rewrite(const HostsFiles& files);

}  // namespace tandrel::modules::hosts
