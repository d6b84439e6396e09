#include "platform/linux/queue_main_thread.hpp"

#include <algorithm>
#include <utility>

namespace tandrel::platform {

struct QueueMainThread::Item {
  std::function<void()> work;
  bool done = false;
};

QueueMainThread::QueueMainThread() : main_id_(std::this_thread::get_id()) {}

QueueMainThread::~QueueMainThread() {
  stop();
  std::lock_guard lock(mutex_);
  // A caller is still blocked in run_sync and nothing will run its work.
  if (!queue_.empty()) main_thread_fault();
}

bool QueueMainThread::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_id_;
}

void QueueMainThread::run_sync(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return;
  }
  Item item{std::move(work)};
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&item);
    hook = wake_hook_;
  }
  queued_.notify_all();
  if (hook) hook();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return item.done; });
}

void QueueMainThread::set_wake_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wake_hook_ = std::move(hook);
}

void QueueMainThread::run_one(Item& item) {
  // The work reports through its own result; a throw here has nowhere to go.
  [&]() noexcept { item.work(); }();
  {
    std::lock_guard lock(mutex_);
    item.done = true;
  }
  finished_.notify_all();
}

std::size_t QueueMainThread::run_pending() {
  std::deque<Item*> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (Item* item : batch) run_one(*item);
  return batch.size();
}

bool QueueMainThread::run_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    run_pending();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wake for new work at once; re-check `done` now and then, since what it
    // watches may change without any work being queued.
    std::unique_lock lock(mutex_);
    queued_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                       [&] { return !queue_.empty(); });
  }
}

void QueueMainThread::start_own_thread() {
  std::unique_lock lock(mutex_);
  if (own_thread_.joinable()) return;
  stopping_ = false;
  bool started = false;
  std::condition_variable ready;
  own_thread_ = std::thread([&] {
    {
      std::lock_guard inner(mutex_);
      main_id_ = std::this_thread::get_id();
      started = true;
      // Under the lock: the creator may return (ending `ready`) once it sees
      // `started`, which it can only do after the lock is released.
      ready.notify_all();
    }
    own_thread_loop();
  });
  ready.wait(lock, [&] { return started; });
}

void QueueMainThread::own_thread_loop() {
  while (true) {
    run_pending();
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_ && queue_.empty()) return;
  }
}

void QueueMainThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!own_thread_.joinable()) return;
    stopping_ = true;
  }
  queued_.notify_all();
  own_thread_.join();
}

}  // namespace tandrel::platform
