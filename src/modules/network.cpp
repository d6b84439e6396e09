/*
 * Sets the default printer through lpstat and lpoptions and keeps at most one VPN connection
 * running through scutil, remembering which one in a defaults key. apply sets the printer at once
 * but only queues the VPN work on one process-wide serial worker, so VPN jobs from successive
 * switches run in switch order. revert restores the printer, queues a disconnect of the recorded
 * VPN and blocks until that job is gone. NetworkTools runs every command through the process
 * runner under its time limit. The payload traits at the end write a NetSnapshot as a JSON object
 * with three named fields and read it back from that record.
 */
#include "modules/network.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "switching/serial_worker.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::modules::network";
constexpr std::string_view kId = "network";
constexpr const char* kDomain = "app.tandrel.desktop";
constexpr const char* kVpnKey = "ManagedVpn";

// Absent or blank text gives nullopt; otherwise a trimmed copy, e.g. "  Office VPN " becomes
// "Office VPN".
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// VPN work of successive switches runs one job at a time, in the order the
// switches happened, on one worker. Without this, two quick switches could
// both read the record before either wrote it, and a VPN would be left
// running that no record names (so no later switch would ever stop it).
switching::SerialWorker& vpn_line() {
  // Never destroyed: its worker may still run at exit.
  static auto* line = new std::shared_ptr<switching::SerialWorker>(
      switching::SerialWorker::create("network", switching::SerialWorker::Waiting::every_job));
  return **line;
}

}  // namespace

VpnPlan plan_vpn(const std::optional<std::string>& recorded,
                 const std::optional<std::string>& wanted) {
  // Only an equal recorded and wanted name gives an empty plan. Otherwise the recorded one is to
  // be stopped and the wanted one started, and either may be absent: recorded "A" with wanted "B"
  // stops A and starts B, while recorded "A" with nothing wanted only stops A.
  if (recorded && wanted && *recorded == *wanted) return {};
  return VpnPlan{recorded, wanted};
}

// Any launch error or unsuccessful end gives nullopt; a successful run with blank output gives "",
// not nullopt.
std::optional<std::string> NetworkTools::output_ok(const std::string& program,
                                                   const std::vector<std::string>& args) const {
  platform::ProcessRequest request;
  request.program = program;
  request.args = args;
  request.timeout = limit_;
  auto result = runner_->run(request);
  if (!result || !result->success()) return std::nullopt;
  return std::string(trim_white_space(lossy_utf8(result->stdout_text)));
}

std::optional<std::string> NetworkTools::get_default_printer() const {
  const auto out = output_ok("lpstat", {"-d"});
  if (!out) return std::nullopt;
  // Takes the text after the first colon up to the next one, trimmed, e.g. "system default
  // destination: Office" gives "Office"; output with no colon, or a blank name, gives nullopt.
  const auto colon = out->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto rest = std::string_view(*out).substr(colon + 1);
  const auto name = trim_white_space(rest.substr(0, rest.find(':')));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Status NetworkTools::run_checked(const std::string& program, const std::vector<std::string>& args,
                                 std::string_view failure_prefix) const {
  platform::ProcessRequest request;
  request.program = program;
  request.args = args;
  request.timeout = limit_;
  auto result = runner_->run(request);
  // A launch error reports the runner's detail; an unsuccessful end reports the prefix and how the
  // process ended, e.g. "lpoptions -d failed: exit status: 1".
  if (!result) return fail(TandrelError::module(kId, result.error().detail()));
  if (!result->success()) {
    return fail(TandrelError::module(
        kId, fmt::format("{} failed: {}", failure_prefix, exit_status_text(*result))));
  }
  return {};
}

Status NetworkTools::set_default_printer(const std::string& name) const {
  return run_checked("lpoptions", {"-d", name}, "lpoptions -d");
}

Status NetworkTools::nc(std::string_view action, const std::string& name) const {
  return run_checked("scutil", {"--nc", std::string(action), name},
                     fmt::format("scutil --nc {}", action));
}

std::optional<std::string> NetworkTools::read_managed_vpn() const {
  auto out = output_ok("defaults", {"read", kDomain, kVpnKey});
  // A missing key makes defaults fail, and an empty value is treated the same way: no VPN is
  // recorded.
  if (!out || out->empty()) return std::nullopt;
  return out;
}

void NetworkTools::write_managed_vpn(const std::optional<std::string>& name) const {
  platform::ProcessRequest request;
  request.program = "defaults";
  // A name is written to the key; no name deletes the key.
  request.args = name ? std::vector<std::string>{"write", kDomain, kVpnKey, *name}
                      : std::vector<std::string>{"delete", kDomain, kVpnKey};
  request.stdout_mode = platform::StreamMode::Discard;
  request.stderr_mode = platform::StreamMode::Discard;
  request.timeout = limit_;
  (void)runner_->run(request);  // a record that cannot be kept counts as absent later
}

void NetworkTools::disconnect_managed_vpn() const {
  const auto recorded = read_managed_vpn();
  if (!recorded) return;
  (void)nc("stop", *recorded);
  write_managed_vpn(std::nullopt);
}

void NetworkTools::reconcile_vpn(const std::optional<std::string>& wanted) const {
  // Traces: recorded "A" and wanted "B" stops A, starts B and records B; nothing recorded and
  // wanted "B" only starts and records B; recorded "A" and nothing wanted stops A and deletes the
  // record.
  const auto plan = plan_vpn(read_managed_vpn(), wanted);
  if (plan.stop) {
    if (auto stopped = nc("stop", *plan.stop); !stopped) {
      log::warn(kTarget, "VPN disconnect failed",
                {{"vpn", *plan.stop}, {"error", stopped.error().message()}});
    }
  }
  if (plan.start) {
    if (auto started = nc("start", *plan.start); started) {
      write_managed_vpn(plan.start);
    } else {
      log::warn(kTarget, "VPN connect failed",
                {{"vpn", *plan.start}, {"error", started.error().message()}});
      // A failed start leaves nothing recorded, even if an earlier VPN was stopped first.
      write_managed_vpn(std::nullopt);
    }
  } else if (plan.stop) {
    // Reached only when there is a stop and no start; the record is cleared whether or not the
    // stop succeeded.
    write_managed_vpn(std::nullopt);
  }
}

Result<ModuleState> Network::snapshot_current() const {
  // Only the printer is snapshotted; both proxy fields stay empty.
  return switching::make_module_state(id(), NetSnapshot{tools_.get_default_printer(), {}, {}});
}

Status Network::apply(const Profile& profile) const {
  const auto& section = profile.config.network;
  if (!section) return {};
  if (const auto printer = trimmed_non_empty(section->default_printer)) {
    // A printer failure is only logged, so the VPN step still runs.
    if (auto set = tools_.set_default_printer(*printer); !set) {
      log::warn(kTarget, "set default printer failed",
                {{"printer", *printer}, {"error", set.error().message()}});
    }
  }
  // The proxy setting is not applied on this system.
  const auto wanted = trimmed_non_empty(section->vpn_connect);
  // Queued here, on the switch's thread, so in switch order.
  vpn_line().submit([tools = tools_, wanted](const switching::SerialWorker::Superseded&) {
    // The job holds its own copies of tools_ and wanted, and apply returns without waiting for it.
    tools.reconcile_vpn(wanted);
  });
  return {};
}

Status Network::revert(const ModuleState& state) const {
  auto snapshot = switching::payload<NetSnapshot>(state);
  if (!snapshot) return fail(snapshot.error());
  if (const auto printer = trimmed_non_empty(snapshot->default_printer)) {
    (void)tools_.set_default_printer(*printer);
  }
  // Runs in line after the VPN work of earlier switches, so the record it
  // reads is the one they left, and is waited for. The wait ends when the
  // job is gone, whether it ran or failed.
  struct Gone {
    std::promise<void> promise;
    // The promise is fulfilled when the last owner of Gone lets go of it, which is the queued job
    // once it is destroyed, whether it ran or not.
    ~Gone() { promise.set_value(); }
  };
  auto gone = std::make_shared<Gone>();
  // The future is taken before gone is moved into the job, because the local pointer is empty
  // after that move.
  auto waited = gone->promise.get_future();
  vpn_line().submit(
      [tools = tools_, gone = std::move(gone)](const switching::SerialWorker::Superseded&) {
        tools.disconnect_managed_vpn();
      });
  // Blocks revert until the disconnect job is gone, so the next step sees the record that job
  // left.
  waited.wait();
  return {};
}

Status Network::capture_into(ProfileConfig& config) const {
  const auto printer = tools_.get_default_printer();
  // The section is created even when no printer can be read.
  if (!config.network) config.network.emplace();
  if (printer && !trim_white_space(*printer).empty()) config.network->default_printer = *printer;
  // The proxy is always set to an empty string, replacing any value already in the config.
  config.network->proxy = std::string();
  return {};
}

ModulePtr make_network(const platform::Services& services) {
  return std::make_unique<Network>(NetworkTools(services.processes));
}

}  // namespace tandrel::modules

namespace tandrel::switching {
namespace {

// The position of each key gives the index the reader's switch uses: 0 printer, 1 proxy enable, 2
// proxy server.
constexpr std::string_view kSnapshotKeys[] = {"default_printer", "proxy_enable", "proxy_server"};
constexpr json::RecordShape kSnapshotShape{
    .name = "struct NetSnapshot", .keys = kSnapshotKeys, .whole_array = true};

}  // namespace

json::Value PayloadTraits<modules::NetSnapshot>::to_value(const modules::NetSnapshot& s) {
  json::Value out = json::Value::object();
  // An absent field is written as JSON null.
  out["default_printer"] = s.default_printer ? json::Value(*s.default_printer) : json::Value();
  out["proxy_enable"] = s.proxy_enable ? json::Value(*s.proxy_enable) : json::Value();
  out["proxy_server"] = s.proxy_server ? json::Value(*s.proxy_server) : json::Value();
  return out;
}

Result<modules::NetSnapshot> PayloadTraits<modules::NetSnapshot>::from_value(const json::Value& v) {
  return decode_payload<modules::NetSnapshot>(
      v, [](json::ValueSource& s, modules::NetSnapshot& out) {
        return json::read_record(s, kSnapshotShape, [&](json::ValueSource& src, std::size_t i) {
          switch (i) {
            case 0:
              return json::read_optional_string(src, out.default_printer);
            case 1:
              // proxy_enable is the only non-string field, read as a nullable unsigned 32-bit
              // number.
              return json::read_nullable(src, out.proxy_enable,
                                         [](json::ValueSource& n, std::uint32_t& value) {
                                           return json::read_u32(n, value);
                                         });
            default:
              // The default branch handles index 2, proxy_server.
              return json::read_optional_string(src, out.proxy_server);
          }
        });
      });
}

}  // namespace tandrel::switching
