/*
 * Runs switches for the registry's modules against a ProfileStore. A baseline is stored under the
 * baseline scope only when none exists yet, so the first captured state stays the one a rollback
 * returns to. switch_mode applies the profile module by module and builds one outcome for each.
 * When rollback stops the loop, it passes the applied ids to roll_back.
 */
#include "switching/switcher.hpp"

#include <string>
#include <vector>

#include "core/log.hpp"
#include "switching/module_warning.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::profile::switcher";

}  // namespace

Status Switcher::snapshot_baseline(store::ProfileStore& store) const {
  for (const auto& module : registry_.modules()) {
    if (!module->is_supported()) continue;
    // A store error ends the pass; an empty optional only means no baseline is stored yet.
    auto existing = store.get_module_state(module->id(), store::kBaselineScope);
    if (!existing) return fail(std::move(existing).error());
    if (existing->has_value()) continue;
    auto snapshot = module->snapshot_current();
    if (!snapshot) {
      // The module stays without a baseline, so switch_mode tries again at the next switch, and
      // roll_back would skip it.
      warn_module_failure(kTarget, "failed to snapshot baseline; module will not be auto-reverted",
                          *module, snapshot.error());
      continue;
    }
    if (auto saved = store.save_module_state(store::kBaselineScope, *snapshot); !saved) {
      return fail(std::move(saved).error());
    }
  }
  return {};
}

Result<SwitchReport> Switcher::switch_mode(store::ProfileStore& store, Mode target) const {
  auto from = store.current_mode();
  if (!from) return fail(std::move(from).error());
  auto profile = store.require_profile(target);
  if (!profile) return fail(std::move(profile).error());

  const std::string to_text(mode_text(target));
  log::info(kTarget, "switch begin", {{"from", optional_mode_debug_text(*from)}, {"to", to_text}});

  std::vector<ModuleOutcome> outcomes;
  std::vector<std::string> applied;
  bool any_failed = false;
  bool rolled_back = false;

  for (const auto& module : registry_.modules()) {
    if (!module->is_supported()) continue;
    std::string id(module->id());

    // A baseline that cannot be read stops the switch here: going on would
    // let a later rollback or revert work from a state we cannot trust.
    auto baseline = store.get_module_state(id, store::kBaselineScope);
    if (!baseline) return fail(std::move(baseline).error());
    // Taken before apply so the baseline is the state before this switch; a failed snapshot or
    // save is dropped without a log.
    if (!baseline->has_value()) {
      // Best effort: without a baseline the module is simply not reverted
      // by a later rollback.
      if (auto snapshot = module->snapshot_current(); snapshot) {
        (void)store.save_module_state(store::kBaselineScope, *snapshot);
      }
    }

    auto result = module->apply(*profile);
    if (result) {
      outcomes.push_back(ModuleOutcome::applied(id));
      applied.push_back(std::move(id));
      continue;
    }
    std::string message = result.error().message();
    log::warn(kTarget, "module apply failed", {{"module", id}, {"error", message}});
    outcomes.push_back(ModuleOutcome::failed(std::move(id), std::move(message)));
    any_failed = true;
    // Example with modules A, B and C and rollback on: A applies, B fails and C is never tried.
    // The outcomes end as applied A, failed B, rolled_back A.
    if (rollback_on_failure_) {
      rolled_back = true;
      break;
    }
  }

  std::string_view status;
  // The failed module is not in applied, so only successes are reverted, and the current mode is
  // left unchanged.
  if (rolled_back) {
    roll_back(store, applied, outcomes);
    status = "rolled_back";
  } else {
    status = any_failed ? "partial" : "ok";
    if (auto saved = store.set_current_mode(target); !saved) return fail(std::move(saved).error());
  }

  // Written whatever the status; a failure here returns an error even though modules were already
  // changed.
  if (auto logged = store.log_switch(*from, target, status, std::nullopt); !logged) {
    return fail(std::move(logged).error());
  }
  log::info(kTarget, "switch end", {{"to", to_text}, {"status", std::string(status)}});
  return SwitchReport{*from, target, rolled_back, std::move(outcomes)};
}

void Switcher::roll_back(store::ProfileStore& store, const std::vector<std::string>& applied,
                         std::vector<ModuleOutcome>& outcomes) const {
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    const PlatformModule* module = nullptr;
    for (const auto& candidate : registry_.modules()) {
      // applied holds ids only, so each module is found again by walking the registry.
      if (candidate->id() == *it) {
        module = candidate.get();
        break;
      }
    }
    if (!module) continue;
    auto baseline = store.get_module_state(*it, store::kBaselineScope);
    // Such modules get no rolled_back outcome, so the report lists only the modules actually
    // restored.
    if (!baseline || !baseline->has_value()) {
      log::error(kTarget, "no baseline snapshot to roll back to", {{"module", *it}});
      continue;
    }
    if (auto reverted = module->revert(**baseline); !reverted) {
      log::error(kTarget, "rollback revert failed",
                 {{"module", *it}, {"error", reverted.error().message()}});
      continue;
    }
    outcomes.push_back(ModuleOutcome::rolled_back(*it));
  }
}

}  // namespace tandrel::switching
