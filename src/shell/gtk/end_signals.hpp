#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) end the
// program the way the menu's Quit does: the first one calls `quit` on the
// main loop's thread, never inside the signal handler. From then on the
// three signals have their default action again, so a second one ends the
// process at once when the orderly end takes too long for the sender.
//
//   end_on_signals([&] { desktop.quit(0); });   // once, before the loop runs
//
// Called again after a signal was handled, it watches anew with `quit`.

#include <functional>

namespace tandrel::shell::gtk {

void end_on_signals(std::function<void()> quit);

}  // namespace tandrel::shell::gtk
