#pragma once
// The signals that end the program (SIGTERM, SIGINT, SIGHUP) get a handler
// of our own, which only counts and writes. The first one is passed on as
// one byte (the signal's number) into a pipe, for the program to read where
// it can end in order (its main loop, a thread of its own). A later SIGINT
// or SIGTERM ends the process at once with that signal's default action,
// whatever the program is busy with: a switch waiting on a hung tool does
// not hold it. A later SIGHUP is the same request as the first: a terminal
// that closes sends two hang-ups a moment apart (the shell's to its jobs
// and the kernel's to the foreground group), and nobody is left at it to
// ask for more than the orderly end.
//
//   const int fd = platform::count_end_signals();   // once, before the loop
//   ... when fd is readable: read the byte, end as Quit does ...
//
// A SIGHUP the process was started ignoring stays ignored: that is how
// `nohup` asks it to outlive its terminal. SIGINT and SIGTERM are counted
// whatever they were, since a script's background job starts with SIGINT
// ignored without anyone having asked for it.

namespace tandrel::platform {

// Installs the handler (the first call) and starts the count anew (every
// call). Returns the pipe's read end, the same on every call, or -1 when no
// pipe could be made (then nothing is installed).
int count_end_signals();

// "SIGTERM", "SIGINT" or "SIGHUP".
const char* end_signal_name(int signal);

}  // namespace tandrel::platform
