/*
 * Holds one process-wide ending flag and a set of wake callbacks. Watches add and remove
 * themselves under the same mutex that begin_process_end holds while it calls every callback.
 */
#include "platform/process_ending.hpp"

#include <atomic>
#include <mutex>
#include <set>

namespace tandrel::platform {
namespace {

struct Watches {
  std::mutex mutex;
  std::set<const std::function<void()>*> wakes;
  std::atomic<bool> ending{false};
};

// Never destroyed: a detached thread may still hold a watch at exit.
Watches& watches() {
  static auto* const all = new Watches;
  return *all;
}

}  // namespace

void begin_process_end() {
  Watches& all = watches();
  std::lock_guard lock(all.mutex);
  // The exchange makes every later call return without waking anything again.
  if (all.ending.exchange(true)) return;
  // The mutex is held here, so a watch's destructor waits until the wakes have finished.
  for (const auto* wake : all.wakes) (*wake)();
}

bool process_ending() {
  return watches().ending.load();
}

EndingWatch::EndingWatch(std::function<void()> wake) : wake_(std::move(wake)) {
  Watches& all = watches();
  std::lock_guard lock(all.mutex);
  all.wakes.insert(&wake_);
}

EndingWatch::~EndingWatch() {
  Watches& all = watches();
  std::lock_guard lock(all.mutex);
  all.wakes.erase(&wake_);
}

}  // namespace tandrel::platform
