/*
 * Builds the device's posture signals and scans them. Each signal supplies an id and label, and
 * its read runs one fixed system tool through run_tool and passes the outcome to its parser in
 * signal_readers; Antivirus runs nothing. build_signal_registry fixes the order. scan reads the
 * clock once and collects one PostureSignal per supported signal. write_posture_signals turns that
 * list into JSON, and signal_shared filters against an allow-list.
 */
#include "managed/signals.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "managed/signal_readers.hpp"

namespace tandrel::managed {
namespace {

// Runs one tool with a fixed argument vector; standard input is /dev/null.
ToolOutcome run_tool(const SignalTools& tools, std::string program, std::vector<std::string> args) {
  // With no runner, every tool signal reads as could-not-run: NotAssessed with its reason detail.
  if (!tools.runner) return std::nullopt;
  platform::ProcessRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  // A tool that hits this limit comes back as none through tool_outcome.
  request.timeout = tools.time_limit;
  return tool_outcome(tools.runner->run(request));
}

// A signal whose reading comes from one tool run.
class ToolSignal : public SignalModule {
 public:
  explicit ToolSignal(const SignalTools& tools) : tools_(tools) {}
  bool is_supported() const override { return true; }

 protected:
  ToolOutcome run(std::string program, std::vector<std::string> args) const {
    return run_tool(tools_, std::move(program), std::move(args));
  }
  const SignalTools& tools() const { return tools_; }

 private:
  // Held by value, so each signal keeps its own copy of the paths and limit while sharing the
  // runner through the shared pointer.
  SignalTools tools_;
};

class DiskEncryption final : public ToolSignal {
 public:
  using ToolSignal::ToolSignal;
  std::string_view id() const override { return "disk_encryption_on"; }
  std::string_view label() const override { return "Disk encryption"; }
  SignalReading read(const Instant&) const override {
    return read_disk_encryption(run("fdesetup", {"status"}));
  }
};

class Firewall final : public ToolSignal {
 public:
  using ToolSignal::ToolSignal;
  std::string_view id() const override { return "firewall_enabled"; }
  std::string_view label() const override { return "Firewall"; }
  SignalReading read(const Instant&) const override {
    return read_firewall(
        run(tools().paths.resolve("/usr/libexec/ApplicationFirewall/socketfilterfw"),
            {"--getglobalstate"}));
  }
};

class Antivirus final : public SignalModule {
 public:
  std::string_view id() const override { return "antivirus_enabled"; }
  std::string_view label() const override { return "Antivirus"; }
  bool is_supported() const override { return true; }
  SignalReading read(const Instant&) const override { return read_antivirus(); }
};

class OsPatch final : public ToolSignal {
 public:
  using ToolSignal::ToolSignal;
  std::string_view id() const override { return "os_patch_current"; }
  std::string_view label() const override { return "OS updates"; }
  SignalReading read(const Instant& now) const override {
    // Floor division to whole UTC days. 86399 seconds is day 0, and -1 second is day -1 rather
    // than 0 because its remainder is negative.
    const std::int64_t today = now.seconds / 86400 - (now.seconds % 86400 < 0 ? 1 : 0);
    return read_os_patch(run("defaults", {"read", "/Library/Preferences/com.apple.SoftwareUpdate",
                                          "LastSuccessfulDate"}),
                         today);
  }
};

class ScreenLock final : public ToolSignal {
 public:
  using ToolSignal::ToolSignal;
  std::string_view id() const override { return "screen_autolock_configured"; }
  std::string_view label() const override { return "Screen auto-lock"; }
  SignalReading read(const Instant&) const override {
    return read_screen_lock(run("sysadminctl", {"-screenLock", "status"}));
  }
};

}  // namespace

std::string_view signal_status_text(SignalStatus status) {
  switch (status) {
    case SignalStatus::Ok:
      return "ok";
    case SignalStatus::Warn:
      return "warn";
    case SignalStatus::Fail:
      return "fail";
    case SignalStatus::NotAssessed:
      // NotAssessed falls out of the switch, so it and any value outside the enum both give
      // "not_assessed".
      break;
  }
  return "not_assessed";
}

std::vector<PostureSignal> SignalRegistry::scan(const Clock& clock) const {
  // One clock reading serves every signal, so all readings share one read_at text and the
  // OS-update age uses the same moment.
  const Instant now = clock();
  const std::string read_at = instant_text(now);
  std::vector<PostureSignal> readings;
  for (const auto& signal : signals_) {
    // Every signal that build_signal_registry adds reports supported, so a registry built there
    // skips none.
    if (!signal->is_supported()) continue;
    SignalReading reading = signal->read(now);
    readings.push_back({std::string(signal->id()), std::string(signal->label()), reading.status,
                        std::move(reading.detail), read_at});
  }
  return readings;
}

SignalRegistry build_signal_registry(const SignalTools& tools) {
  SignalRegistry registry;
  registry.add(std::make_unique<DiskEncryption>(tools));
  registry.add(std::make_unique<Firewall>(tools));
  registry.add(std::make_unique<Antivirus>());
  registry.add(std::make_unique<OsPatch>(tools));
  registry.add(std::make_unique<ScreenLock>(tools));
  return registry;
}

bool signal_shared(std::string_view id, const std::vector<std::string>& allow_list) {
  // Matching is exact and case-sensitive, so "Firewall_enabled" in the list does not share
  // firewall_enabled.
  return allow_list.empty() ||
         std::find(allow_list.begin(), allow_list.end(), id) != allow_list.end();
}

std::string write_posture_signals(const std::vector<PostureSignal>& signals) {
  std::string out;
  // Each element becomes an object with keys in this order: name, label, status, detail, read_at.
  json::write_list(out, signals, [](std::string& o, const PostureSignal& s) {
    json::ObjectWriter w(o);
    json::write_string(w.key("name"), s.name);
    json::write_string(w.key("label"), s.label);
    json::write_string(w.key("status"), signal_status_text(s.status));
    json::write_string_or_null(w.key("detail"), s.detail);
    json::write_string(w.key("read_at"), s.read_at);
    w.close();
  });
  return out;
}

}  // namespace tandrel::managed
