#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) end the
// program the way the menu's Quit does: the first one calls `quit` on the
// main loop's thread, never inside the signal handler, so a switch in
// progress finishes first. A second SIGINT or SIGTERM ends the process at
// once, in the signal handler itself, whatever the main loop is busy with; a
// later SIGHUP (a closing terminal sends two) is the same request
// (platform/end_signal_counter.hpp).
//
//   end_on_signals([&] { desktop.quit(0); });   // once, before the loop runs
//
// Called again, it watches anew with `quit` and counts from zero.

#include <functional>

namespace tandrel::shell::gtk {

void end_on_signals(std::function<void()> quit);

}  // namespace tandrel::shell::gtk
