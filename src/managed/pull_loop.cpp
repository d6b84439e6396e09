/*
 * Runs the background managed-config loop: after a first delay, and then once per interval, a
 * cycle snapshots the managed source, mode and active profile, then pulls the organisation's
 * settings and stores the pull status. It then re-applies the active mode if its settings changed,
 * checks in with the portal and runs one evidence cycle. Each step takes the core lock on its own,
 * so the user may switch modes between steps, and the check-in send runs outside the lock. An
 * exception in a cycle is logged and the loop keeps going.
 */
#include "managed/pull_loop.hpp"

#include <exception>

#include "core/log.hpp"
#include "json/json.hpp"
#include "managed/checkin.hpp"
#include "managed/config_status.hpp"
#include "switching/background_loops.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::managed {
namespace {

// The loop's own lines; the pull it runs logs under the configuration
// manager's target.
constexpr std::string_view kTarget = "tandrel_lib::commands::config";
// Emitted with the written switch report after a successful re-apply.
constexpr std::string_view kModeChangedEvent = "mode-changed";

using switching::AppState;
using switching::Core;
using switching::SwitchReport;

// What the cycle reads before it pulls.
struct Snapshot {
  // All three fields are read in one locked call, so they agree with each other.
  store::ManagedSource source;
  std::optional<Mode> mode;
  std::optional<std::string> active_profile;
};

Result<std::optional<Snapshot>> take_snapshot(AppState& state) {
  return state.with_core([](Core& core) -> Result<std::optional<Snapshot>> {
    auto& store = core.store();
    auto source = store.get_managed_source();
    if (!source) return fail(source.error());
    // Not managed: no snapshot, and the cycle ends without pulling.
    if (!*source) return std::optional<Snapshot>();
    auto mode = store.current_mode();
    if (!mode) return fail(mode.error());
    auto active = active_profile_json(store, *mode);
    if (!active) return fail(active.error());
    return std::optional<Snapshot>(Snapshot{std::move(**source), *mode, std::move(*active)});
  });
}

// The switch to the snapshot's mode, as the status-bar menu makes it, run
// whole on the main thread. None when the user switched to the other mode
// since the snapshot: their choice stands.
Result<std::optional<SwitchReport>> reapply(const PullServices& services, Mode mode) {
  auto locked_switch = [mode](Core& core) -> Result<std::optional<SwitchReport>> {
    auto current = core.store().current_mode();
    if (!current) return fail(current.error());
    // Another mode is current: none instead of a switch, so the user's later choice is not
    // overwritten.
    if (*current != mode) return std::optional<SwitchReport>();
    // The mode check and the switch run in one locked call, so nothing can switch in between.
    auto report = core.switch_mode(mode);
    if (!report) return fail(report.error());
    return std::optional<SwitchReport>(std::move(*report));
  };
  std::string what = "unknown failure";
  try {
    // With a main thread given the locked switch runs there; otherwise it runs on the loop's
    // thread.
    if (services.main_thread) {
      return services.state->with_core_on_main(*services.main_thread, locked_switch);
    }
    return services.state->with_core(locked_switch);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return fail(TandrelError::other("switch failed abnormally: " + what));
}

void emit(const PullServices& services, std::string_view event, std::string payload) {
  // With no event sink the event is dropped.
  if (services.events) services.events->emit(event, std::move(payload));
}

// Step 7: re-apply the active mode when the pull changed its settings.
void reapply_if_changed(const PullServices& services, const Snapshot& snapshot) {
  if (!snapshot.mode) return;
  const Mode mode = *snapshot.mode;
  auto after = services.state->with_core([mode](Core& core) -> Result<std::optional<std::string>> {
    return active_profile_json(core.store(), mode);
  });
  // A read error counts as no profile: a snapshot of "{...}" against an error differs and
  // re-applies, while none against an error is equal and does nothing.
  const std::optional<std::string> now = after ? std::move(*after) : std::nullopt;
  // Profiles are compared as JSON text, so a change in any section triggers a re-apply.
  if (now == snapshot.active_profile) return;

  auto report = reapply(services, mode);
  if (!report) {
    log::warn(kTarget, "re-apply after managed pull failed", {{"error", report.error().message()}});
    return;
  }
  if (!*report) {
    log::debug(kTarget, "managed re-apply skipped: the mode was switched since the pull began",
               {{"mode", std::string(mode_display_name(mode))}});
    return;
  }
  emit(services, kModeChangedEvent, switching::write_switch_report(**report));
  log::info(kTarget, "managed config changed active mode \xE2\x80\x94 re-applied",
            {{"mode", std::string(mode_display_name(mode))}});
}

void check_in(const PullServices& services, const Snapshot& snapshot) {
  // Only the enrolment id is read under the lock; the org id comes from the snapshot.
  auto payload = services.state->with_core([&](Core& core) -> Result<CheckinPayload> {
    auto id = core.store().enrolment_id();
    if (!id) return fail(id.error());
    return CheckinPayload{std::move(*id), snapshot.source.org_id};
  });
  if (!payload) {
    log::warn(kTarget, "building check-in payload failed", {{"error", payload.error().message()}});
    return;
  }
  // Outside the lock: the page stays responsive while the portal answers.
  if (Status sent = checkin::send(services.portal.http, snapshot.source.portal_url, *payload,
                                  services.portal.timeout);
      !sent) {
    // A failed check-in is only logged; the evidence step still runs.
    log::warn(kTarget, "portal check-in failed", {{"error", sent.error().message()}});
    return;
  }
  log::debug(kTarget, "checked in", {{"org", snapshot.source.org_id}});
}

}  // namespace

Result<std::optional<std::string>> active_profile_json(store::ProfileStore& store,
                                                       std::optional<Mode> mode) {
  // No mode gives none, and so does a mode with no stored profile.
  if (!mode) return std::optional<std::string>();
  auto profile = store.get_profile(*mode);
  if (!profile) return fail(profile.error());
  if (!*profile) return std::optional<std::string>();
  return std::optional<std::string>(json::write_profile_config((*profile)->config));
}

void pull_tick(const PullServices& services) {
  // Without state or a data-dir provider, or when the provider gives none, the cycle does nothing.
  if (!services.state || !services.data_dir) return;
  auto dir = services.data_dir();
  if (!dir) return;
  const std::filesystem::path cache_path = *dir / kCacheFileName;
  AppState& state = *services.state;

  auto snapshot = take_snapshot(state);
  if (!snapshot) {
    log::warn(kTarget, "managed auto-pull: snapshot failed",
              {{"error", snapshot.error().message()}});
    return;
  }
  if (!*snapshot) return;
  const Snapshot& taken = **snapshot;
  const std::string& url = taken.source.portal_url;
  const std::string& org = taken.source.org_id;
  // The time taken before the pull is the one stored with the pull status, success or failure.
  const std::int64_t started = now_unix(services.portal.clock);

  auto pulled = state.with_core([&](Core& core) -> Result<ManagedStatus> {
    // A missing client fails like a pull, so it is stored as the pull's error status.
    if (!services.portal.http) {
      return fail(TandrelError::invalid_config("http client: no HTTP client"));
    }
    return refresh(core.store(), *services.portal.http, cache_path, url, org, services.refresh);
  });
  if (!pulled && pulled.error().is_program_ending()) {
    // The program cut its own request short: the stored status stays the
    // last real outcome, and nothing more is sent.
    log::debug(kTarget, "managed auto-pull cut short: the program is ending");
    return;
  }
  if (!pulled) {
    log::warn(kTarget, "managed auto-pull failed", {{"error", pulled.error().message()}});
    (void)state.with_core([&](Core& core) {
      return core.store().set_pull_status(pull_status_error(pulled.error()), started);
    });
    return;
  }
  (void)state.with_core(
      [&](Core& core) { return core.store().set_pull_status(pull_status_ok(*pulled), started); });

  // Re-apply, the refreshed event, check-in and evidence run only after a successful pull.
  reapply_if_changed(services, taken);

  emit(services, kConfigRefreshedEvent,
       pulled->org_name ? json::quoted(*pulled->org_name) : std::string("null"));
  log::info(
      kTarget, "managed config pulled",
      {log::optional_text("org", pulled->org_name), log::flag("from_cache", pulled->from_cache)});

  check_in(services, taken);

  // The evidence cycle uses the snapshot's portal and org under the lock; its failure is only
  // logged, and the next cycle tries again.
  if (Status done = state.with_core(
          [&](Core& core) { return evidence_tick(core.store(), services.portal, url, org); });
      !done) {
    log::warn(kTarget, "assurance evidence tick failed", {{"error", done.error().message()}});
  }
}

Status spawn_auto_pull(PullServices services, PullPacing pacing) {
  return switching::background_loops().spawn(
      "managed-pull", [services = std::move(services), pacing](switching::LoopGroup& loops) {
        // A false from pause ends the loop before any cycle; the do-while runs one cycle right
        // after the first delay, then one per interval.
        if (!loops.pause(pacing.first_delay)) return;
        do {
          // Catching here keeps one failing cycle from ending the loop.
          try {
            pull_tick(services);
          } catch (const std::exception& e) {
            log::error(kTarget, "managed auto-pull cycle failed", {{"error", e.what()}});
          } catch (...) {
            log::error(kTarget, "managed auto-pull cycle failed", {{"error", "unknown"}});
          }
        } while (loops.pause(pacing.interval));
      });
}

}  // namespace tandrel::managed
