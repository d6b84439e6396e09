#include "automation/automation_thread.hpp"

#include <system_error>
#include <thread>

#include "automation/tick.hpp"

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
  try {
    std::thread([&state, &intelligence, pacing = std::move(pacing)] {
      run_tick_loop(pacing, [&] { tick(state, intelligence); });
    }).detach();
  } catch (const std::system_error&) {
    return fail(TandrelError::other("failed to spawn thread"));
  }
  return {};
}

}  // namespace tandrel::automation
