#pragma once
// The network module: makes a profile's printer the default printer and
// keeps the profile's VPN running while its mode is active. It drives
// `lpstat`/`lpoptions` for the printer, `scutil --nc` for the VPN and
// `defaults` for its one side record, the name of the VPN it started
// ("ManagedVpn" in the program's user-defaults domain), so that it only
// ever stops a VPN it started itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.hpp"
#include "platform/services.hpp"
#include "switching/module_payload.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

// What a VPN reconciliation does: stop the recorded VPN, start the wanted one.
struct VpnPlan {
  std::optional<std::string> stop;
  std::optional<std::string> start;
  bool operator==(const VpnPlan&) const = default;
};

// Names are compared byte for byte; the recorded VPN is stopped only when
// another one (or none) is wanted.
VpnPlan plan_vpn(const std::optional<std::string>& recorded,
                 const std::optional<std::string>& wanted);

// The module's snapshot payload. The proxy keys are always null here.
struct NetSnapshot {
  std::optional<std::string> default_printer;
  std::optional<std::uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
  bool operator==(const NetSnapshot&) const = default;
};

// The module's command-line tools, each run with a time limit so a hung
// print service or VPN daemon never holds a switch for ever.
class NetworkTools {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{30000};

  explicit NetworkTools(std::shared_ptr<platform::ProcessRunner> runner,
                        std::chrono::milliseconds limit = kDefaultLimit)
      : runner_(std::move(runner)), limit_(limit) {}

  // The program's trimmed standard output when it ran and exited with 0.
  std::optional<std::string> output_ok(const std::string& program,
                                       const std::vector<std::string>& args) const;

  std::optional<std::string> get_default_printer() const;
  Status set_default_printer(const std::string& name) const;
  // `scutil --nc <action> <name>`, action "start" or "stop".
  Status nc(std::string_view action, const std::string& name) const;

  // The recorded VPN; nothing when the key is absent, empty or unreadable.
  std::optional<std::string> read_managed_vpn() const;
  // Records the name, or removes the record when given nothing.
  void write_managed_vpn(const std::optional<std::string>& name) const;
  // Stops the recorded VPN (errors dropped) and removes the record.
  void disconnect_managed_vpn() const;
  // Brings the VPNs in line with the wanted one (the worker's job).
  void reconcile_vpn(const std::optional<std::string>& wanted) const;

 private:
  Status run_checked(const std::string& program, const std::vector<std::string>& args,
                     std::string_view failure_prefix) const;

  std::shared_ptr<platform::ProcessRunner> runner_;
  std::chrono::milliseconds limit_;
};

class Network final : public switching::PlatformModule {
 public:
  explicit Network(NetworkTools tools) : tools_(std::move(tools)) {}

  std::string_view id() const override { return "network"; }
  std::string_view name() const override { return "Network"; }
  bool is_supported() const override { return true; }
  Result<ModuleState> snapshot_current() const override;
  Status apply(const Profile& profile) const override;
  Status revert(const ModuleState& state) const override;
  Status capture_into(ProfileConfig& config) const override;

  const NetworkTools& tools() const { return tools_; }

 private:
  NetworkTools tools_;
};

}  // namespace tandrel::modules

namespace tandrel::switching {

template <>
struct PayloadTraits<modules::NetSnapshot> {
  static json::Value to_value(const modules::NetSnapshot& s);
  static Result<modules::NetSnapshot> from_value(const json::Value& v);
};

}  // namespace tandrel::switching
