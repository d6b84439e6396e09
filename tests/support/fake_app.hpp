#pragma once
// The running application as commands, the tray and the bridge see it, for
// tests: the state the test publishes (or none), no automation, default
// services, and every event kept in order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"

namespace tandrel::test {

struct Emitted {
  std::string event;
  std::string payload;
};

class FakeApp : public commands::AppHandle, public switching::EventSink {
 public:
  switching::AppState* state() override { return state_.get(); }
  automation::Intelligence* intelligence() override { return nullptr; }
  const platform::Services& services() override { return services_; }
  switching::EventSink& events() override { return *this; }
  void emit(std::string_view event, std::string payload) override {
    emitted.push_back({std::string(event), std::move(payload)});
  }

  std::unique_ptr<switching::AppState> state_;
  platform::Services services_;
  std::vector<Emitted> emitted;
};

}  // namespace tandrel::test
