#pragma once
// The automation thread: one detached thread for the life of the process
// that sleeps an interval, runs one tick, and again, for ever. The first
// tick therefore comes one interval after the thread starts, and each later
// one an interval after the previous tick ended.
//
//   automation::spawn(state, intelligence);   // 45 s, by the setup step's hook
//
// Tests pass their own pacing: its sleep sees each requested interval and
// may end the loop by answering false. The program's sleep is a pause of the
// background loops, which ends the loop once they are stopped at exit.

#include <chrono>
#include <functional>

#include "automation/intelligence.hpp"
#include "core/error.hpp"
#include "switching/app_state.hpp"

namespace tandrel::automation {

inline constexpr std::chrono::milliseconds kTickInterval{45'000};

struct TickPacing {
  std::chrono::milliseconds interval = kTickInterval;
  // Waits out one interval; false ends the loop. Empty: a pause of the
  // background loops.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// Runs the loop on the calling thread until the pacing's sleep answers false.
// A fault escaping a tick is dropped; the loop goes on.
void run_tick_loop(const TickPacing& pacing, const std::function<void()>& tick_once);

// Starts the automation thread over the published state, as one of the
// background loops. Both objects must live until the loop ended (stopped at
// exit, or a test pacing ended it).
// "failed to spawn thread" when the system cannot create one (start-up then
// stops with that text).
Status spawn(switching::AppState& state, Intelligence& intelligence, TickPacing pacing = {});

}  // namespace tandrel::automation
