// The call verb: one page command through the real dispatcher.
#include <cstdio>
#include <stdexcept>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "verbs.hpp"

namespace tandrel::harness {
namespace {

// Events as "event NAME JSON" lines on standard error.
class StderrEvents final : public switching::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(event.size()), event.data(),
                 payload_json.c_str());
  }
};

// The application as the dispatcher sees it: the published state, this
// machine's services, and events printed to standard error.
class HarnessHandle final : public commands::AppHandle {
 public:
  HarnessHandle(app::Application& app, switching::AppState* state) : app_(app), state_(state) {}
  switching::AppState* state() override { return state_; }
  automation::Intelligence* intelligence() override { return app_.intelligence(); }
  const platform::Services& services() override { return app_.services(); }
  switching::EventSink& events() override { return events_; }
  Result<std::filesystem::path> app_data_dir() override {
    if (!app_.dirs().data_dir) return fail(TandrelError::other("no data directory given"));
    return *app_.dirs().data_dir;
  }

 private:
  app::Application& app_;
  switching::AppState* state_;
  StderrEvents events_;
};

void poison(switching::AppState& state) {
  try {
    state.with_core([](switching::Core&) -> Status { throw std::runtime_error("poisoned"); });
  } catch (const std::runtime_error&) {
    // Expected: the lock is now poisoned for the rest of the run.
  }
}

}  // namespace

int verb_call(app::Application& app, std::span<const std::string> args) {
  bool poisoned = false;
  if (!args.empty() && args.front() == "--poison") {
    poisoned = true;
    args = args.subspan(1);
  }
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: call [--poison] NAME [JSON]\n", stderr);
    return 2;
  }
  auto state = app.set_up();
  if (!state) {
    std::printf("%s\n", state.error().c_str());
    return 1;
  }
  if (poisoned) poison(**state);
  HarnessHandle handle(app, *state);
  const std::string reply =
      commands::bridge_reply(args[0], args.size() > 1 ? args[1] : "{}", handle);
  std::printf("%s\n", reply.c_str());
  return reply.starts_with("{\"ok\":true") ? 0 : 1;
}

}  // namespace tandrel::harness
