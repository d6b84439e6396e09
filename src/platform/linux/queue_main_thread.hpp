#pragma once
// The main-thread executor of this program: a queue of work that one thread,
// the "main" one, runs. Other threads hand work over with run_sync and wait.
//
// Two ways to drive it:
// - Owned: the thread that creates it is the main thread and runs the queue
//   itself, from its event loop (set_wake_hook tells the loop that work is
//   waiting; the loop then calls run_pending) or, in tests, with
//   run_pending / run_until.
// - Own thread: start_own_thread() starts a thread that plays the main
//   thread and runs work as it comes (tests and the harness, which have no
//   event loop). stop() or the destructor ends it after the queued work.
//
// Work queued when nothing will ever run it again is a fault that stops the
// program (the waiting caller could never get its result).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.hpp"

namespace tandrel::platform {

class QueueMainThread final : public MainThread {
 public:
  // The calling thread becomes the main thread.
  QueueMainThread();
  ~QueueMainThread() override;
  QueueMainThread(const QueueMainThread&) = delete;
  QueueMainThread& operator=(const QueueMainThread&) = delete;

  bool is_main_thread() const override;
  // From another thread: queues the work and blocks until the main thread
  // has run it. From the main thread itself: runs it at once.
  void run_sync(std::function<void()> work) override;

  // Called on the queuing thread each time work is queued, outside any lock
  // of ours (an event loop's thread-safe wake-up). Set it before other
  // threads start queuing.
  void set_wake_hook(std::function<void()> hook);

  // Main thread only: runs the work queued so far; returns how many ran.
  std::size_t run_pending();
  // Main thread only: runs queued work as it arrives until `done` is true
  // (checked after each piece of work and every few milliseconds) or the
  // time is up. Returns the last value of `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Makes a new thread the main thread; it runs queued work until stop().
  // Call once, from the creating thread, before other threads use it.
  void start_own_thread();
  // Runs what is queued, then ends the thread started by start_own_thread.
  void stop();

 private:
  struct Item;
  void run_one(Item& item);
  void own_thread_loop();

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Item*> queue_;
  std::function<void()> wake_hook_;
  std::thread::id main_id_;
  std::thread own_thread_;
  bool stopping_ = false;
};

}  // namespace tandrel::platform
