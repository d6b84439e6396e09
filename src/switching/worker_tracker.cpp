#include "switching/worker_tracker.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::workers";

struct Tracker {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t live = 0;
};

// Never destroyed: a worker may still finish while static destructors run.
Tracker& tracker() {
  static auto* t = new Tracker;
  return *t;
}

void finished() {
  auto& t = tracker();
  std::lock_guard lock(t.mutex);
  if (--t.live == 0) t.idle.notify_all();
}

}  // namespace

void spawn_worker(std::string_view name, std::function<void()> work) {
  auto& t = tracker();
  {
    std::lock_guard lock(t.mutex);
    ++t.live;
  }
  try {
    std::thread([name = std::string(name), work = std::move(work)]() mutable {
      try {
        // Moved out so that what the work captured is released before the
        // worker counts as finished: a waiter may tear those objects down.
        auto run = std::move(work);
        run();
      } catch (const std::exception& e) {
        log::error(kTarget, "worker thread failed", {{"worker", name}, {"error", e.what()}});
      } catch (...) {
        log::error(kTarget, "worker thread failed", {{"worker", name}, {"error", "unknown"}});
      }
      finished();
    }).detach();
  } catch (const std::system_error&) {
    finished();
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

std::size_t live_workers() {
  auto& t = tracker();
  std::lock_guard lock(t.mutex);
  return t.live;
}

bool wait_for_workers(std::chrono::milliseconds limit) {
  auto& t = tracker();
  std::unique_lock lock(t.mutex);
  return t.idle.wait_for(lock, limit, [&] { return t.live == 0; });
}

}  // namespace tandrel::switching
