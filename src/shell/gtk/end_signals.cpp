#include "shell/gtk/end_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <csignal>

#include "core/log.hpp"

namespace tandrel::shell::gtk {
namespace {

constexpr std::array kEndSignals = {SIGTERM, SIGINT, SIGHUP};

struct Watch;

// What one signal's source is given: the shared watch and which signal.
struct Source {
  Watch* watch = nullptr;
  int signal = 0;
  guint id = 0;
  // False for a SIGHUP the program was started ignoring: that is how
  // `nohup` asks it to outlive its terminal. SIGINT and SIGTERM are watched
  // whatever they were, since a script's background job starts with SIGINT
  // ignored without anyone having asked for it.
  bool watched = false;
};

struct Watch {
  std::function<void()> quit;
  std::array<Source, kEndSignals.size()> sources;
};

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGHUP";
  }
}

// Runs from the main loop. The other sources go first; the default action
// is then set explicitly, so that a second signal is never swallowed,
// whether or not GLib restores it when its last source goes.
gboolean on_end_signal(gpointer data) {
  auto* fired = static_cast<Source*>(data);
  Watch* watch = fired->watch;
  for (Source& source : watch->sources) {
    if (&source != fired && source.id != 0) g_source_remove(source.id);
    source.id = 0;
  }
  for (const Source& source : watch->sources) {
    if (source.watched) std::signal(source.signal, SIG_DFL);
  }
  log::info("tandrel_lib::shell", "ending on a signal", {{"signal", signal_name(fired->signal)}});
  watch->quit();
  return G_SOURCE_REMOVE;
}

bool ignored_at_start(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN &&
         (now.sa_flags & SA_SIGINFO) == 0;
}

}  // namespace

void end_on_signals(std::function<void()> quit) {
  // Kept for the life of the process: the sources may fire until its end.
  static auto* const watch = new Watch();
  watch->quit = std::move(quit);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    Source& source = watch->sources[i];
    source.watch = watch;
    source.signal = kEndSignals[i];
    if (source.id != 0) continue;  // still watched: only `quit` is new
    source.watched = source.signal != SIGHUP || !ignored_at_start(SIGHUP);
    if (!source.watched) continue;
    source.id = g_unix_signal_add(source.signal, on_end_signal, &source);
  }
}

}  // namespace tandrel::shell::gtk
