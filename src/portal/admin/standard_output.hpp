#pragma once
// What the administrator's commands print on standard output, checked. A
// listing, an envelope or a public key cut short (a full disk, a reader
// that went away) must end the command with a failure, never with exit 0.

#include <string_view>

namespace tandrel::portal {

// Writes the text unless an earlier write failed; false once any has, so a
// long listing stops writing at the first failure.
bool print(std::string_view text);

// Flushes what is buffered: the error number of the first write that
// failed (-1 when none was given), 0 when everything so far was written.
int flush_output();

// Flushes and closes standard output (a close can fail too); as
// flush_output. Nothing may print afterwards; calling it again only
// repeats its answer.
int finish_output();

}  // namespace tandrel::portal
