#pragma once
// Where the backend's events go: "mode-changed" after a switch, and the
// managed-mode and automation events. Features emit through this interface
// and never see who listens; the desktop shell forwards events to the page,
// the test harness prints them.

#include <string>
#include <string_view>

namespace tandrel::switching {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event with a JSON payload; callable from any thread, never
  // blocks on the listener and never fails.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Drops every event (start-up before a listener exists, tools that have none).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace tandrel::switching
