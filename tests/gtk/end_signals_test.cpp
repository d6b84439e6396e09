// The signals that end the program: the first reaches the main loop once, as
// a call there; a second SIGINT or SIGTERM ends the process at once, even
// while the main loop is held up and has not yet seen the first, while a
// second hang-up is the same request.
#include "shell/gtk/end_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace tandrel::shell::gtk {
namespace {

void run_until_quit(GMainLoop* loop) {
  const guint give_up = g_timeout_add_seconds(
      10,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(give_up);
}

TEST(EndSignals, TheFirstSignalQuitsOnTheLoopOnce) {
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
    // Handled, not delivered: the test process goes on.
    ASSERT_EQ(std::raise(signal), 0);
    run_until_quit(loop);
    // Whatever else is pending on the loop: nothing calls quit again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(on_loop);
  }
}

// The main loop never runs between the two signals, as when a switch holds
// it: the second one still ends the process, by that signal.
TEST(EndSignalsDeathTest, ASecondSignalEndsAtOnceWhileTheLoopIsHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGTERM}, std::pair{SIGINT, SIGINT},
                                      std::pair{SIGTERM, SIGINT}, std::pair{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(testing::Message() << first << " then " << second);
    EXPECT_EXIT(
        {
          end_on_signals([] { std::_Exit(3); });
          std::raise(first);
          std::raise(second);
          std::_Exit(2);
        },
        testing::KilledBySignal(second), "");
  }
}

// A hang-up after the first signal, as a closing terminal sends (the shell's
// and the kernel's), is the same request: the loop, held meanwhile, quits
// once and the process goes on to its orderly end.
TEST(EndSignalsDeathTest, AHangUpAfterTheFirstSignalIsTheSameRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int first : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(first);
    EXPECT_EXIT(
        {
          GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
          int quits = 0;
          end_on_signals([&] {
            ++quits;
            g_main_loop_quit(loop);
          });
          std::raise(first);
          std::raise(SIGHUP);
          std::raise(SIGHUP);
          run_until_quit(loop);
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          std::_Exit(quits == 1 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Started under `nohup`, the program keeps ignoring SIGHUP: a closed
// terminal must neither end it nor count towards an end at once. Its own
// process, since whether SIGHUP was ignored is decided at the first call.
TEST(EndSignalsDeathTest, ASignalIgnoredAtStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        int quits = 0;
        end_on_signals([&] {
          ++quits;
          g_main_loop_quit(loop);
        });
        std::raise(SIGHUP);
        std::raise(SIGHUP);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (quits != 0) std::_Exit(4);
        std::raise(SIGTERM);
        run_until_quit(loop);
        struct sigaction hup {};
        sigaction(SIGHUP, nullptr, &hup);
        std::_Exit(quits == 1 && hup.sa_handler == SIG_IGN ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandrel::shell::gtk
