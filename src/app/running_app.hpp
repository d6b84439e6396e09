#pragma once
// The running application as commands, the status-bar logic and the
// background threads reach it: the shared state that start-up publishes,
// this machine's services and where events go.

#include <atomic>
#include <filesystem>
#include <memory>

#include "automation/intelligence.hpp"
#include "commands/app_handle.hpp"
#include "platform/services.hpp"
#include "shell/shell_calls.hpp"
#include "shell/tray.hpp"
#include "switching/app_state.hpp"
#include "switching/event_sink.hpp"

namespace tandrel::app {

class RunningApp final : public commands::AppHandle {
 public:
  RunningApp(platform::Services services, switching::EventSink& events)
      : services_(std::move(services)), events_(events) {}
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  switching::AppState* state() override { return state_.load(std::memory_order_acquire); }
  automation::Intelligence* intelligence() override {
    return intelligence_.load(std::memory_order_acquire);
  }
  const platform::Services& services() override { return services_; }
  switching::EventSink& events() override { return events_; }
  Result<std::filesystem::path> app_data_dir() override {
    if (data_dir_.empty()) return fail(TandrelError::other("no application data directory"));
    return data_dir_;
  }
  // Set by setup once the data directory exists, before anything runs.
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }

  // Publishes the state once (start-up, on the main thread, before any
  // handler or background thread can look for it). It lives as long as the
  // application: detached threads may use it until the process ends.
  void publish_state(std::unique_ptr<switching::AppState> state);
  // Publishes the automation state, right after the application state.
  void publish_intelligence(std::unique_ptr<automation::Intelligence> intelligence);

  // The status-bar logic, kept for the life of the process (the tray and
  // the shortcut call its handlers); null before setup creates it.
  shell::Tray* tray() { return tray_.get(); }
  void adopt_tray(std::unique_ptr<shell::Tray> tray) { tray_ = std::move(tray); }

  // The updater and process restart behind the page's shell calls; until
  // start-up registers them, every such call says it is not available.
  shell::ShellServices& shell_services() {
    return shell_services_ ? *shell_services_ : no_updates_;
  }
  void adopt_shell_services(std::unique_ptr<shell::ShellServices> services) {
    shell_services_ = std::move(services);
  }

 private:
  platform::Services services_;
  switching::EventSink& events_;
  std::unique_ptr<switching::AppState> owned_state_;
  std::atomic<switching::AppState*> state_{nullptr};
  std::unique_ptr<automation::Intelligence> owned_intelligence_;
  std::atomic<automation::Intelligence*> intelligence_{nullptr};
  std::unique_ptr<shell::Tray> tray_;
  std::unique_ptr<shell::ShellServices> shell_services_;
  shell::UpdatesOff no_updates_;
  std::filesystem::path data_dir_;
};

}  // namespace tandrel::app
