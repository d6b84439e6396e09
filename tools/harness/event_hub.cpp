/*
 * Fans each emitted event out to every subscriber's own queue under one mutex. A subscriber takes
 * events one at a time with next, which waits until an event arrives, the timeout passes or the
 * hub closes. After close, next returns nothing, even for events still queued.
 */
#include "event_hub.hpp"

namespace tandrel::harness {

void EventHub::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
      subscriber->pending.push_back({std::string(event), payload_json});
    }
  }
  // Notifying after the lock is released lets woken readers take the mutex at once.
  changed_.notify_all();
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.remove(subscriber);
}

std::optional<HubEvent> EventHub::next(Subscriber& subscriber, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || !subscriber.pending.empty(); });
  if (closed_ || subscriber.pending.empty()) return std::nullopt;
  HubEvent event = std::move(subscriber.pending.front());
  subscriber.pending.pop_front();
  return event;
}

void EventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tandrel::harness
