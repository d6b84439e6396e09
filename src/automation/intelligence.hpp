#pragma once
// The automation state: until when suggestions are snoozed and which switch
// is being suggested. Kept in memory only (a restart forgets a snooze),
// behind its own lock, which no code ever holds together with the core lock.
//
//   Intelligence intelligence;                 // the system clock
//   intelligence.snooze(60);                   // snoozed_until = now + 3600 s
//   intelligence.with_state([](EngineRuntimeState& s) { s.pending_suggestion.reset(); });
//
// - An exception escaping an operation poisons the lock for good: later
//   operations run nothing and report that (with_state gives false).
// - snooze never fails: on a poisoned lock it changes nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/mode.hpp"

namespace tandrel::automation {

struct EngineRuntimeState {
  std::optional<std::uint64_t> snoozed_until;  // Unix seconds
  std::optional<Mode> pending_suggestion;
  std::optional<Mode> previous_suggestion;
  bool operator==(const EngineRuntimeState&) const = default;
};

// Where the automation engine reads the wall clock; tests pass a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Whole seconds since the Unix epoch; a time before the epoch counts as 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// now + minutes × 60, held at the largest count instead of wrapping.
std::uint64_t snooze_end(std::uint64_t now, std::uint64_t minutes);

class Intelligence {
 public:
  explicit Intelligence(WallClock clock = &std::chrono::system_clock::now)
      : clock_(std::move(clock)) {}
  Intelligence(const Intelligence&) = delete;
  Intelligence& operator=(const Intelligence&) = delete;

  // Runs op(EngineRuntimeState&) under the automation lock. False, without
  // running op, once the lock is poisoned. An exception of op poisons the
  // lock and is rethrown.
  template <class Op>
  bool with_state(Op&& op) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      op(state_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  // Snoozes suggestions for the given minutes from now and moves the pending
  // suggestion to previous_suggestion.
  void snooze(std::uint64_t minutes);

  // A copy of the state, or none once the lock is poisoned.
  std::optional<EngineRuntimeState> snapshot();

 private:
  WallClock clock_;
  std::mutex mutex_;
  bool poisoned_ = false;
  EngineRuntimeState state_;
};

}  // namespace tandrel::automation
