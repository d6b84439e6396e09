#include "automation/automation_thread.hpp"

#include <thread>

#include "automation/tick.hpp"
#include "switching/background_loops.hpp"

namespace tandrel::automation {

void run_tick_loop(const TickPacing& pacing, const std::function<void()>& tick_once) {
  for (;;) {
    if (pacing.sleep) {
      if (!pacing.sleep(pacing.interval)) return;
    } else {
      std::this_thread::sleep_for(pacing.interval);
    }
    try {
      tick_once();
    } catch (...) {
      // A tick reports nothing; the next one comes after the next interval.
    }
  }
}

Status spawn(switching::AppState& state, Intelligence& intelligence, TickPacing pacing) {
  return switching::background_loops().spawn(
      "automation",
      [&state, &intelligence, pacing = std::move(pacing)](switching::LoopGroup& loops) mutable {
        // The program's pause ends early when the loops are stopped at exit.
        if (!pacing.sleep)
          pacing.sleep = [&loops](std::chrono::milliseconds pause) { return loops.pause(pause); };
        run_tick_loop(pacing, [&] { tick(state, intelligence); });
      });
}

}  // namespace tandrel::automation
