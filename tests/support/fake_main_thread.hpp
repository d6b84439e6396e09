#pragma once
// Main threads for tests that have no event loop to hand work to.

#include <functional>

#include "platform/main_thread.hpp"

namespace tandrel::test {

// The test's own thread is the main thread: work runs at once.
class InlineMainThread final : public platform::MainThread {
 public:
  bool is_main_thread() const override { return true; }
  void run_sync(std::function<void()> work) override { work(); }
};

// A main thread that drops the work it is given instead of running it.
class DroppingMainThread final : public platform::MainThread {
 public:
  bool is_main_thread() const override { return false; }
  void run_sync(std::function<void()>) override {}
};

}  // namespace tandrel::test
