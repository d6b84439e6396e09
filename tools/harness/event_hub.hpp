#pragma once
// The harness's event sink for serve: every event goes to each open event
// stream (Server-Sent Events), in the order emitted. Emitting never blocks
// on a slow reader.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "switching/event_sink.hpp"

namespace tandrel::harness {

struct HubEvent {
  std::string name;
  std::string payload_json;
};

class EventHub final : public switching::EventSink {
 public:
  struct Subscriber {
    std::deque<HubEvent> pending;
  };

  void emit(std::string_view event, std::string payload_json) override;

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // The subscriber's next event; none after the timeout or once closed.
  std::optional<HubEvent> next(Subscriber& subscriber, std::chrono::milliseconds timeout);
  // Ends every stream.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace tandrel::harness
