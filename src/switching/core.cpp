/*
 * Fills a fresh or partial store at start-up, one step at a time. It creates a missing Personal
 * profile from the modules' current state and a missing Work profile as empty. Then it takes the
 * baselines, sets Personal as current mode if none is stored, and marks onboarding done. Each step
 * returns on its first store error.
 */
#include "switching/core.hpp"

#include <string>

#include "core/log.hpp"
#include "switching/module_warning.hpp"

namespace tandrel::switching {
namespace {

constexpr std::string_view kTarget = "tandrel_lib::state";

}  // namespace

Status Core::ensure_onboarded() {
  auto personal = store_.get_profile(Mode::Personal);
  if (!personal) return fail(std::move(personal).error());
  // Only a missing profile is captured; a stored Personal profile is never overwritten.
  if (!personal->has_value()) {
    // Modules write straight into the one document, so what a failing
    // module wrote before its failure is kept.
    ProfileConfig captured;
    for (const auto& module : switcher_.registry().modules()) {
      if (!module->is_supported()) continue;
      // A module's failure is only logged, so one broken module does not block onboarding.
      if (auto r = module->capture_into(captured); !r) {
        warn_module_failure(kTarget, "could not capture current state into Personal profile",
                            *module, r.error());
      }
    }
    Profile profile{Mode::Personal, std::string(mode_display_name(Mode::Personal)),
                    std::move(captured)};
    if (auto saved = store_.upsert_profile(profile); !saved) return fail(std::move(saved).error());
  }

  auto work = store_.get_profile(Mode::Work);
  if (!work) return fail(std::move(work).error());
  if (!work->has_value()) {
    Profile profile{Mode::Work, std::string(mode_display_name(Mode::Work)), ProfileConfig{}};
    if (auto saved = store_.upsert_profile(profile); !saved) return fail(std::move(saved).error());
  }

  if (auto baselines = switcher_.snapshot_baseline(store_); !baselines) {
    return fail(std::move(baselines).error());
  }

  auto current = store_.current_mode();
  if (!current) return fail(std::move(current).error());
  // A stored current mode is kept; Personal applies only on a first start.
  if (!current->has_value()) {
    if (auto saved = store_.set_current_mode(Mode::Personal); !saved) {
      return fail(std::move(saved).error());
    }
  }

  // Written last, so the marker is only set after every earlier step succeeded.
  return store_.meta_set("onboarded", "true");
}

}  // namespace tandrel::switching
