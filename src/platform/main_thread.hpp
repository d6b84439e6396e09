#pragma once
// Work that must run on the main thread (the windowing system's thread).
// on_main runs it inline when already there, else queues it and waits.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tandrel::platform {

// Stops the program when work handed to the main thread came back without
// having run: nothing sound can follow (the caller has no result to return).
[[noreturn]] void main_thread_fault();

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_main_thread() const = 0;
  // Queues the work to the main thread and blocks until it has run. Only
  // called from threads other than the main one.
  virtual void run_sync(std::function<void()> work) = 0;
};

// Runs work on the main thread and returns its result. The work must report
// failures through its result and must not throw.
template <class F>
auto on_main(MainThread& main, F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (main.is_main_thread()) return work();
  if constexpr (std::is_void_v<R>) {
    bool ran = false;
    main.run_sync([&] {
      work();
      ran = true;
    });
    if (!ran) main_thread_fault();
  } else {
    std::optional<R> slot;
    main.run_sync([&] { slot.emplace(work()); });
    if (!slot) main_thread_fault();
    return std::move(*slot);
  }
}

}  // namespace tandrel::platform
