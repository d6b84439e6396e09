/*
 * Closes and opens applications when a mode is applied. apply copies the profile's lists into a
 * Sequence holding the shared service pointers, hands it to a spawned worker and returns success
 * at once. On the worker, matching running applications are hidden or quit on the main thread, an
 * optional pause follows, and open_arguments maps each launch target to an argument vector for
 * `open`. Launch failures are only logged.
 */
#include "modules/app_lifecycle.hpp"

#include <sys/stat.h>

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "switching/module_payload.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::modules::app_lifecycle";
constexpr std::string_view kId = "app_lifecycle";
constexpr std::uint64_t kDefaultDelayMs = 2000;

bool path_exists(std::string_view target) {
  // A NUL would cut the path short and test some other file.
  if (target.empty() || target.find('\0') != std::string_view::npos) return false;
  struct stat info {};
  return ::stat(std::string(target).c_str(), &info) == 0;
}

bool is_bundle_part_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// There must be at least one dot, and every dot-separated part must be non-empty ASCII letters,
// digits or hyphens. "com.example.App" passes, while "Safari" (no dot) and "a..b" (empty part)
// fail.
bool looks_like_bundle_id(std::string_view target) {
  if (target.find('.') == std::string_view::npos) return false;
  if (target.find(' ') != std::string_view::npos) return false;
  if (target.find('/') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = target.find('.', start);
    const auto part =
        target.substr(start, dot == std::string_view::npos ? target.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_bundle_part_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Everything the worker needs, held by value so it outlives the module.
struct Sequence {
  std::shared_ptr<platform::ProcessRunner> processes;
  std::shared_ptr<platform::MainThread> main_thread;
  std::shared_ptr<platform::RunningApps> running_apps;
  std::string open_path;
  std::chrono::milliseconds tool_limit;
  std::function<void(std::chrono::milliseconds)> sleep;

  Status launch(std::string_view target) const {
    auto args = open_arguments(target);
    if (!args) return fail(args.error());
    platform::ProcessRequest request;
    request.program = open_path;
    request.args = std::move(*args);
    // Output is discarded and only the exit status is used; a non-zero exit becomes a module error
    // naming the target.
    request.stdout_mode = platform::StreamMode::Discard;
    request.stderr_mode = platform::StreamMode::Discard;
    request.timeout = tool_limit;
    auto result = processes->run(request);
    if (!result) return fail(TandrelError::module(kId, result.error().detail()));
    if (!result->success()) {
      return fail(
          TandrelError::module(kId, fmt::format("open failed for {} ({})", quoted_literal(target),
                                                exit_status_text(*result))));
    }
    return {};
  }

  void run(const std::vector<AppAction>& auto_close, const std::vector<std::string>& auto_launch,
           std::chrono::milliseconds delay) const {
    if (!auto_close.empty()) {
      const auto targets = close_targets(auto_close);
      // If every match is empty, or the main thread or the app list is missing, closing is skipped
      // without failing.
      if (!targets.empty() && main_thread && running_apps) {
        platform::on_main(*main_thread, [&] { act_on_windows(*running_apps, targets); });
      }
      // The pause only separates closing from launching. With no close entries the launches start
      // at once, and with nothing to launch the worker ends without sleeping.
      if (auto_launch.empty()) return;
      if (delay.count() > 0) sleep(delay);
    }
    for (const auto& entry : auto_launch) {
      // Each entry is trimmed first. A failing target is logged and the loop goes on, so one bad
      // entry does not stop the rest.
      if (auto launched = launch(trim_white_space(entry)); !launched) {
        log::warn(kTarget, "auto-launch failed",
                  {{"target", entry}, {"error", launched.error().message()}});
      }
    }
  }
};

}  // namespace

std::vector<CloseTarget> close_targets(const std::vector<AppAction>& actions) {
  std::vector<CloseTarget> targets;
  for (const auto& a : actions) {
    auto text = lower_unicode(a.match);
    // An empty match would be a substring of every name and so would act on every running
    // application.
    if (!text.empty()) targets.push_back({std::move(text), a.action});
  }
  return targets;
}

void act_on_windows(platform::RunningApps& apps, const std::vector<CloseTarget>& targets) {
  for (const auto& app : apps.list()) {
    // A missing name or bundle identifier counts as empty text, so only the other field can match.
    // For example, target "mail" matches an app named "Mail" or any bundle identifier containing
    // "mail".
    const auto name = lower_unicode(app.localized_name.value_or(""));
    const auto bundle = lower_unicode(app.bundle_identifier.value_or(""));
    for (const auto& t : targets) {
      if (name.find(t.text) == std::string::npos && bundle.find(t.text) == std::string::npos) {
        continue;
      }
      if (t.action == CloseAction::Close) {
        apps.terminate(app.handle);
      } else {
        apps.hide(app.handle);
      }
      // The first matching target wins, and later targets are not applied to the same application.
      break;
    }
  }
}

Result<std::vector<std::string>> open_arguments(std::string_view target) {
  const std::string t(target);
  if (!t.empty() && t.front() == '-') {
    // `open` would take it for an option; a file of that name is still
    // reachable through an explicit relative path.
    if (path_exists(t)) return std::vector<std::string>{"./" + t};
    return fail(TandrelError::module(
        kId, fmt::format("refused to open {}: a target beginning with \"-\" would be read as "
                         "an option",
                         quoted_literal(t))));
  }
  // Order matters: links, other texts with ":" not starting with "/", names ending in ".app" and
  // existing paths all pass alone before the bundle-identifier test. For example, "Safari" gives
  // {"-a", "Safari"}, and "com.example.App" with no such file gives {"-b", "com.example.App"}.
  if (t.find("://") != std::string::npos) return std::vector<std::string>{t};
  if (t.find(':') != std::string::npos && t.front() != '/') return std::vector<std::string>{t};
  if (t.size() >= 4 && t.ends_with(".app")) return std::vector<std::string>{t};
  if (path_exists(t)) return std::vector<std::string>{t};
  if (looks_like_bundle_id(t)) return std::vector<std::string>{"-b", t};
  return std::vector<std::string>{"-a", t};
}

std::chrono::milliseconds launch_delay(std::optional<std::uint64_t> setting_ms) {
  const std::uint64_t ms = setting_ms.value_or(kDefaultDelayMs);
  using Rep = std::chrono::milliseconds::rep;
  // For example, an absent setting gives 2000 ms, and the largest uint64 setting clamps to the
  // largest count a duration holds.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::milliseconds(static_cast<Rep>(ms > kMax ? kMax : ms));
}

AppLifecycle::AppLifecycle(const platform::Services& services, AppLifecycleOptions options)
    : processes_(services.processes),
      main_thread_(services.main_thread),
      running_apps_(services.running_apps),
      open_path_(services.paths.resolve("/usr/bin/open")),
      options_(std::move(options)) {
  // Without a supplied sleep, the pause blocks the worker's own thread with sleep_for, not the
  // thread that called apply.
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
}

Result<ModuleState> AppLifecycle::snapshot_current() const {
  // The snapshot is the null module state for this id; nothing about the running applications is
  // recorded.
  return switching::null_module_state(id());
}

Status AppLifecycle::apply(const Profile& profile) const {
  auto auto_launch = profile.config.auto_launch.value_or(std::vector<std::string>{});
  auto auto_close = profile.config.auto_close.value_or(std::vector<AppAction>{});
  // With both lists empty, no worker is started.
  if (auto_launch.empty() && auto_close.empty()) return {};
  const auto delay = launch_delay(profile.config.app_launch_delay_ms);
  Sequence sequence{processes_, main_thread_,        running_apps_,
                    open_path_, options_.tool_limit, options_.sleep};
  // The lambda owns the Sequence and both lists. The Sequence's shared pointers keep the services
  // alive after apply returns, and errors on the worker never reach the caller.
  switching::spawn_worker("app_lifecycle",
                          [sequence = std::move(sequence), auto_close = std::move(auto_close),
                           auto_launch = std::move(auto_launch),
                           delay] { sequence.run(auto_close, auto_launch, delay); });
  return {};
}

ModulePtr make_app_lifecycle(const platform::Services& services) {
  return std::make_unique<AppLifecycle>(services);
}

}  // namespace tandrel::modules
