// The watch that stops a serving program: the first end signal, or its
// standard input closing where asked, calls the stop once, on the watch's
// own thread; a watch ended with nothing come never calls it.
#include "platform/end_signal_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/end_signal_counter.hpp"

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

struct Stopped {
  int why = -1;
  std::thread::id on;
};

TEST(EndSignalWatch, TheFirstSignalStopsOnceOnTheWatchThread) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::promise<Stopped> stopped;
    auto result = stopped.get_future();
    int calls = 0;
    {
      auto watch = EndSignalWatch::start(count_end_signals(), [&](int why) {
        ++calls;
        stopped.set_value({why, std::this_thread::get_id()});
      });
      ASSERT_TRUE(watch) << watch.error().message();
      // Handled, not delivered: the test process goes on.
      ASSERT_EQ(std::raise(signal), 0);
      ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    }
    const Stopped got = result.get();
    EXPECT_EQ(got.why, signal);
    EXPECT_NE(got.on, std::this_thread::get_id());
    EXPECT_EQ(calls, 1);
  }
}

TEST(EndSignalWatch, EndedWithNothingComeItNeverStops) {
  int calls = 0;
  {
    auto watch = EndSignalWatch::start(count_end_signals(), [&](int) { ++calls; });
    ASSERT_TRUE(watch) << watch.error().message();
  }
  EXPECT_EQ(calls, 0);
  // A signal after the watch has ended is not taken for a stop of the next.
  std::promise<int> stopped;
  auto result = stopped.get_future();
  {
    auto watch =
        EndSignalWatch::start(count_end_signals(), [&](int why) { stopped.set_value(why); });
    ASSERT_TRUE(watch);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  }
  EXPECT_EQ(result.get(), SIGTERM);
}

TEST(EndSignalWatch, NoPipeIsAnError) {
  EXPECT_FALSE(EndSignalWatch::start(-1, [](int) {}));
}

// Standard input replaced by a pipe, in a process of its own: what comes
// through it is read and passed by; its closing stops, with 0.
TEST(EndSignalWatchDeathTest, StandardInputClosingStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[0], 0) != 0) std::_Exit(3);
        std::promise<int> stopped;
        auto result = stopped.get_future();
        auto watch =
            EndSignalWatch::start(count_end_signals(), [&](int why) { stopped.set_value(why); },
                                  {.standard_input = true});
        if (!watch) std::_Exit(4);
        if (::write(fds[1], "words\n", 6) != 6) std::_Exit(5);
        if (result.wait_for(300ms) != std::future_status::timeout) std::_Exit(6);
        ::close(fds[1]);
        if (result.wait_for(60s) != std::future_status::ready) std::_Exit(7);
        std::_Exit(result.get() == 0 ? 0 : 8);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandrel::platform
