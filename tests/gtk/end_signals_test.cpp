// The signals that end the program: each one reaches the main loop once, as
// a call there, and leaves all three with their default action, so that a
// second signal during the orderly end ends the process at once.
#include "shell/gtk/end_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tandrel::shell::gtk {
namespace {

bool default_action(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler == SIG_DFL && (now.sa_flags & SA_SIGINFO) == 0;
}

TEST(EndSignals, TheFirstSignalQuitsOnTheLoopAndTheNextEndsAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int quits = 0;
    bool on_loop = false;
    end_on_signals([&] {
      ++quits;
      on_loop = g_main_loop_is_running(loop);
      g_main_loop_quit(loop);
    });
    EXPECT_FALSE(default_action(signal));
    // Handled, not delivered: the test process goes on.
    ASSERT_EQ(std::raise(signal), 0);
    const guint give_up = g_timeout_add_seconds(
        10,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_source_remove(give_up);
    // Whatever else is pending on the loop: nothing calls quit again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(on_loop);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(default_action(s)) << s;
  }
}

// Started under `nohup`, the program keeps ignoring SIGHUP: a closed
// terminal must not end it, and the orderly end does not undo that either.
TEST(EndSignals, ASignalIgnoredAtStartStaysIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int quits = 0;
  end_on_signals([&] {
    ++quits;
    g_main_loop_quit(loop);
  });
  ASSERT_EQ(std::raise(SIGHUP), 0);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(quits, 0);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(quits, 1);
  struct sigaction hup {};
  sigaction(SIGHUP, nullptr, &hup);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  EXPECT_TRUE(default_action(SIGTERM));
  std::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace tandrel::shell::gtk
