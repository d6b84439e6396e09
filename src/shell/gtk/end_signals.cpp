#include "shell/gtk/end_signals.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include "core/log.hpp"
#include "platform/end_signal_counter.hpp"

namespace tandrel::shell::gtk {
namespace {

struct Watch {
  std::function<void()> quit;
  guint id = 0;
};

// Runs from the main loop once the first signal's byte is in the pipe.
gboolean on_first_signal(gint fd, GIOCondition, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  char byte = 0;
  if (::read(fd, &byte, 1) != 1) return G_SOURCE_CONTINUE;  // woken for nothing
  watch->id = 0;
  log::info("tandrel_lib::shell", "ending on a signal",
            {{"signal", platform::end_signal_name(static_cast<unsigned char>(byte))}});
  watch->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void end_on_signals(std::function<void()> quit) {
  // Kept for the life of the process: the source may fire until its end.
  static auto* const watch = new Watch();
  watch->quit = std::move(quit);
  const int fd = platform::count_end_signals();
  if (fd < 0) {
    log::warn("tandrel_lib::shell", "signals will end the program without its orderly end", {});
    return;
  }
  if (watch->id == 0) watch->id = g_unix_fd_add(fd, G_IO_IN, on_first_signal, watch);
}

}  // namespace tandrel::shell::gtk
