#include "modules/network.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::modules::network";
constexpr std::string_view kId = "network";
constexpr const char* kDomain = "app.tandrel.desktop";
constexpr const char* kVpnKey = "ManagedVpn";

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// VPN work of successive switches runs one job at a time, in the order the
// switches happened: a turn is taken on the switch's thread and the worker
// waits for it. Without this, two quick switches could both read the record
// before either wrote it, and a VPN would be left running that no record
// names (so no later switch would ever stop it).
class VpnTurns {
 public:
  std::uint64_t take() {
    std::lock_guard lock(mutex_);
    return next_++;
  }
  void wait(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return serving_ == turn; });
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

VpnTurns& vpn_turns() {
  // Never destroyed: detached workers may still wait on it at exit.
  static auto* turns = new VpnTurns;
  return *turns;
}

// One place in the VPN line. Its end is always reported, and never before
// its own turn came, so a dropped job cannot let a later one overtake.
class VpnTurn {
 public:
  VpnTurn() : turn_(vpn_turns().take()) {}
  ~VpnTurn() { finish(); }
  VpnTurn(const VpnTurn&) = delete;
  VpnTurn& operator=(const VpnTurn&) = delete;
  void wait() {
    if (waited_) return;
    vpn_turns().wait(turn_);
    waited_ = true;
  }
  void finish() {
    if (finished_) return;
    wait();
    vpn_turns().finish();
    finished_ = true;
  }

 private:
  std::uint64_t turn_;
  bool waited_ = false;
  bool finished_ = false;
};

// The VPN jobs of all switches wait in one line for one worker thread, so a
// burst of switches leaves one thread behind instead of one per switch. A
// job's turn is taken as it joins the line, under the line's lock: the line's
// order is then the turns' order, and the worker never waits for a turn
// whose job is still behind it in the line.
class VpnLine {
 public:
  void add(std::function<void()> job) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({std::make_unique<VpnTurn>(), std::move(job)});
      start = !running_;
      running_ = true;
    }
    if (start) switching::spawn_worker("network", [this] { drain(); });
  }

 private:
  struct Entry {
    std::unique_ptr<VpnTurn> turn;
    std::function<void()> job;
  };

  void drain() {
    for (;;) {
      Entry entry;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        entry = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A failing job must not end the line: the jobs behind it would wait
      // for a worker that no longer runs.
      try {
        entry.turn->wait();
        entry.job();
      } catch (const std::exception& e) {
        log::error(kTarget, "VPN work failed", {{"error", e.what()}});
      } catch (...) {
        log::error(kTarget, "VPN work failed", {{"error", "unknown"}});
      }
      entry = {};  // ends the turn
    }
  }

  std::mutex mutex_;
  std::deque<Entry> jobs_;
  bool running_ = false;
};

VpnLine& vpn_line() {
  // Never destroyed: its worker may still run at exit.
  static auto* line = new VpnLine;
  return *line;
}

}  // namespace

VpnPlan plan_vpn(const std::optional<std::string>& recorded,
                 const std::optional<std::string>& wanted) {
  if (recorded && wanted && *recorded == *wanted) return {};
  return VpnPlan{recorded, wanted};
}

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
  if (!out || out->empty()) return std::nullopt;
  return out;
}

void NetworkTools::write_managed_vpn(const std::optional<std::string>& name) const {
  platform::ProcessRequest request;
  request.program = "defaults";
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
      write_managed_vpn(std::nullopt);
    }
  } else if (plan.stop) {
    write_managed_vpn(std::nullopt);
  }
}

Result<ModuleState> Network::snapshot_current() const {
  return switching::make_module_state(id(), NetSnapshot{tools_.get_default_printer(), {}, {}});
}

Status Network::apply(const Profile& profile) const {
  const auto& section = profile.config.network;
  if (!section) return {};
  if (const auto printer = trimmed_non_empty(section->default_printer)) {
    if (auto set = tools_.set_default_printer(*printer); !set) {
      log::warn(kTarget, "set default printer failed",
                {{"printer", *printer}, {"error", set.error().message()}});
    }
  }
  // The proxy setting is not applied on this system.
  const auto wanted = trimmed_non_empty(section->vpn_connect);
  // Its turn is taken here, in switch order.
  vpn_line().add([tools = tools_, wanted] { tools.reconcile_vpn(wanted); });
  return {};
}

Status Network::revert(const ModuleState& state) const {
  auto snapshot = switching::payload<NetSnapshot>(state);
  if (!snapshot) return fail(snapshot.error());
  if (const auto printer = trimmed_non_empty(snapshot->default_printer)) {
    (void)tools_.set_default_printer(*printer);
  }
  // Waits for the VPN work of earlier switches, so the record it reads is
  // the one they left.
  VpnTurn turn;
  turn.wait();
  tools_.disconnect_managed_vpn();
  return {};
}

Status Network::capture_into(ProfileConfig& config) const {
  const auto printer = tools_.get_default_printer();
  if (!config.network) config.network.emplace();
  if (printer && !trim_white_space(*printer).empty()) config.network->default_printer = *printer;
  config.network->proxy = std::string();
  return {};
}

ModulePtr make_network(const platform::Services& services) {
  return std::make_unique<Network>(NetworkTools(services.processes));
}

}  // namespace tandrel::modules

namespace tandrel::switching {
namespace {

constexpr std::string_view kSnapshotKeys[] = {"default_printer", "proxy_enable", "proxy_server"};
constexpr json::RecordShape kSnapshotShape{
    .name = "struct NetSnapshot", .keys = kSnapshotKeys, .whole_array = true};

}  // namespace

json::Value PayloadTraits<modules::NetSnapshot>::to_value(const modules::NetSnapshot& s) {
  json::Value out = json::Value::object();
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
              return json::read_nullable(src, out.proxy_enable,
                                         [](json::ValueSource& n, std::uint32_t& value) {
                                           return json::read_u32(n, value);
                                         });
            default:
              return json::read_optional_string(src, out.proxy_server);
          }
        });
      });
}

}  // namespace tandrel::switching
