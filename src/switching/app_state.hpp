#pragma once
// The one process-wide object that guards the core: one mutex around it,
// taken for the whole of each operation.
//
//   auto report = state.with_core([&](Core& core) { return core.switch_mode(Mode::Work); });
//
// - At most one operation runs at a time; the lock is held for all of it (a
//   complete switch, a store read-modify-write, a managed step).
// - An exception escaping an operation marks the lock poisoned and is
//   rethrown; from then on every call fails with "state lock poisoned"
//   without running its operation.
// - Not re-entrant: calling with_core from inside an operation on the same
//   thread is a programming error and stops the program with a clear
//   message instead of hanging.
// - Off the main thread, an operation whose modules may wait for the main
//   thread (a switch: wallpaper, file icons) must use with_core_on_main: it
//   hands the whole locked operation to the main thread and waits holding no
//   lock, so it cannot deadlock with the main thread's own commands, which
//   take the same lock.
// - At the end of the program, close_store waits (bounded) for the
//   operation in progress, then closes the store; every later operation
//   fails with "the program is ending" without running.

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "platform/main_thread.hpp"
#include "switching/core.hpp"

namespace tandrel::switching {

class AppState {
 public:
  explicit AppState(Core core) : core_(std::move(core)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Runs op(Core&) under the lock; op returns a Result, passed through.
  template <class Op>
  auto with_core(Op&& op) -> std::invoke_result_t<Op&, Core&> {
    using R = std::invoke_result_t<Op&, Core&>;
    check_not_owner();
    std::unique_lock lock(mutex_);
    if (poisoned_) return R(fail(poisoned_error()));
    if (closed_) return R(fail(closed_error()));
    owner_.store(std::this_thread::get_id());
    try {
      R result = op(core_);
      owner_.store(std::thread::id{});
      return result;
    } catch (...) {
      poisoned_ = true;
      owner_.store(std::thread::id{});
      throw;
    }
  }

  // As with_core, but always run on the main thread: called elsewhere, the
  // operation is queued to the main thread and this thread waits for it
  // without holding any lock. An exception of the operation is rethrown
  // here (the lock is poisoned all the same).
  template <class Op>
  auto with_core_on_main(platform::MainThread& main, Op&& op) -> std::invoke_result_t<Op&, Core&> {
    using R = std::invoke_result_t<Op&, Core&>;
    if (main.is_main_thread()) return with_core(op);
    check_not_owner();
    std::optional<R> slot;
    std::exception_ptr thrown;
    main.run_sync([&] {
      try {
        slot.emplace(with_core(op));
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*slot);
  }

  // Waits at most `limit` for the operation in progress, then closes the
  // store (SQLite moves its write-ahead log into the database file). False
  // when the lock could not be had in time; the store then stays open.
  bool close_store(std::chrono::milliseconds limit);

  bool poisoned() {
    check_not_owner();
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  static TandrelError poisoned_error() { return TandrelError::other("state lock poisoned"); }
  static TandrelError closed_error() { return TandrelError::program_ending(); }
  // Stops the program when this thread already holds the lock.
  void check_not_owner() const;

  std::timed_mutex mutex_;
  bool poisoned_ = false;
  bool closed_ = false;
  std::atomic<std::thread::id> owner_{};
  Core core_;
};

}  // namespace tandrel::switching
