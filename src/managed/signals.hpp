#pragma once
// Posture signals: one reading per security setting of the device, each
// taken by running a system tool and matching fixed texts in its output.
// Readings are never stored or cached; every scan runs the tools afresh.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managed/clock.hpp"
#include "platform/process_runner.hpp"
#include "platform/system_paths.hpp"

namespace tandrel::managed {

enum class SignalStatus { Ok, Warn, Fail, NotAssessed };

// "ok", "warn", "fail", "not_assessed".
std::string_view signal_status_text(SignalStatus status);

// What one signal's read gives.
struct SignalReading {
  SignalStatus status = SignalStatus::NotAssessed;
  std::optional<std::string> detail;
  bool operator==(const SignalReading&) const = default;
};

// One reading as `get_posture` returns it.
struct PostureSignal {
  std::string name;  // the signal's id
  std::string label;
  SignalStatus status = SignalStatus::NotAssessed;
  std::optional<std::string> detail;
  std::string read_at;  // the scan's time text; "" when it cannot be written
  bool operator==(const PostureSignal&) const = default;
};

class SignalModule {
 public:
  virtual ~SignalModule() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view label() const = 0;
  virtual bool is_supported() const = 0;
  // Takes the reading now; every problem becomes a status, never an error.
  // `now` is the scan's one clock reading.
  virtual SignalReading read(const Instant& now) const = 0;
};

// How the signals run their tools. A tool that does not finish within
// `time_limit` is killed and counts as a tool that could not be run.
struct SignalTools {
  std::shared_ptr<platform::ProcessRunner> runner;
  platform::SystemPaths paths;
  std::chrono::milliseconds time_limit{10000};
};

class SignalRegistry {
 public:
  void add(std::unique_ptr<SignalModule> signal) { signals_.push_back(std::move(signal)); }
  const std::vector<std::unique_ptr<SignalModule>>& signals() const { return signals_; }
  // One reading per supported signal, in registry order, all with the same
  // `read_at`; the tools run one after another on the calling thread.
  std::vector<PostureSignal> scan(const Clock& clock) const;

 private:
  std::vector<std::unique_ptr<SignalModule>> signals_;
};

// Disk encryption, firewall, antivirus, OS updates, screen auto-lock.
SignalRegistry build_signal_registry(const SignalTools& tools);

// Whether the organisation's allow-list shares the signal: an empty list
// shares every signal, otherwise the id must be listed exactly.
bool signal_shared(std::string_view id, const std::vector<std::string>& allow_list);

// The readings as a compact JSON array; `detail` is null when absent.
std::string write_posture_signals(const std::vector<PostureSignal>& signals);

}  // namespace tandrel::managed
