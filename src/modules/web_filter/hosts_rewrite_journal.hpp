#pragma once
// The copy of a hosts rewrite kept in the program's own folder while the
// user's own lines change in place.
//
// The hosts file is rewritten inside the same file (see hosts_file.hpp), and
// its folder is not the user's, so no complete new file can be put in its
// place. When the user's own text changes too ("\r\n" line ends, lines
// after the block), the bytes from the first difference on are written over
// in place, and a kill in the middle would leave the new beginning followed
// by the old end. So before that write both texts are saved here, synced,
// and the copy is removed only once the hosts file holds the new text,
// synced. A copy found at the next start or switch means a rewrite was cut
// short, and tells which two texts the file is made of.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::modules::hosts {

// The files one hosts rewrite uses.
struct HostsFiles {
  // The hosts file itself.
  std::string hosts;
  // Where the copy of a rewrite in progress is kept: a file in the
  // program's own folder (the folder is made when first needed).
  std::string journal;
};

class RewriteJournal {
 public:
  // The whole saved file; the views below point into it.
  RewriteJournal(std::string bytes, std::size_t path_length, std::size_t old_length,
                 std::size_t new_length);

  std::string_view hosts_path() const { return view(0, path_length_); }
  std::string_view old_text() const { return view(path_length_, old_length_); }
  std::string_view new_text() const { return view(path_length_ + old_length_, new_length_); }

 private:
  std::string_view view(std::size_t offset, std::size_t length) const {
    return std::string_view(bytes_).substr(header_length_ + offset, length);
  }

  std::string bytes_;
  std::size_t header_length_;
  std::size_t path_length_;
  std::size_t old_length_;
  std::size_t new_length_;
};

// Saves the hosts file's path and both texts, synced, in one atomic replace.
Status save_rewrite_journal(const HostsFiles& files, std::string_view old_text,
                            std::string_view new_text);

// What is at the journal's place.
struct SavedJournal {
  // Nothing is saved.
  bool absent = false;
  // Something is there, but not a copy this program wrote whole.
  bool damaged = false;
  std::optional<RewriteJournal> journal;
};

// Reads the copy. A copy that cannot be read is an error.
Result<SavedJournal> load_rewrite_journal(const std::string& journal_path);

// Removes the copy (a missing one is fine), synced.
Status drop_rewrite_journal(const std::string& journal_path);

// Moves a copy that could not be used (the hosts file changed since the cut,
// or the copy is not one for this file) aside, beside it, under a name that
// says why and when (UTC): "hosts-rewrite-cut-short-not-used-20261217T145503Z".
// It stays there until the user removes it, so a warning naming it points
// at a file that exists. Never replaces a file; returns the new path.
Result<std::string> keep_unused_rewrite_journal(const std::string& journal_path);

}  // namespace tandrel::modules::hosts
