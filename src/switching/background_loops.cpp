/*
 * Runs named bodies on detached threads and counts how many still run. pause and stop share one
 * mutex and condition variable: stop raises the stopping flag and wakes every pause, then waits
 * until the count falls to zero.
 */
#include "switching/background_loops.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::loops";

}  // namespace

Status LoopGroup::spawn(std::string_view name, std::function<void(LoopGroup&)> body) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread starts, so a stop that races this spawn still waits for the loop;
    // undone below if no thread can be made.
    ++running_;
  }
  try {
    std::thread([this, name = std::string(name), body = std::move(body)]() mutable {
      try {
        // Moved out so that what the body captured is released before the
        // loop counts as ended: whoever waited may tear it down.
        auto run = std::move(body);
        run(*this);
      } catch (const std::exception& e) {
        log::error(kTarget, "background loop failed", {{"loop", name}, {"error", e.what()}});
      } catch (...) {
        log::error(kTarget, "background loop failed", {{"loop", name}, {"error", "unknown"}});
      }
      std::lock_guard lock(mutex_);
      --running_;
      changed_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --running_;
    return fail(TandrelError::other("failed to spawn thread"));
  }
  return {};
}

bool LoopGroup::pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so pause(1s) answers true after a full second and
  // false as soon as stopping is set.
  return !changed_.wait_for(lock, pause, [&] { return stopping_; });
}

bool LoopGroup::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [&] { return running_ == 0; });
}

bool LoopGroup::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t LoopGroup::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

LoopGroup& background_loops() {
  // Never deleted, so loops still running after main returns can still reach its mutex.
  static auto* const loops = new LoopGroup;
  return *loops;
}

}  // namespace tandrel::switching
