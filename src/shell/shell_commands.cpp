/*
 * Implements the app's status, mode, profile and module commands, each answering with JSON text.
 * Every function does its work inside AppState::with_core, reading or changing the store or
 * switcher through the Core it is given. A store or switch failure is returned as the failed
 * Result unchanged.
 */
#include "shell/shell_commands.hpp"

#include "json/json.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::shell {

using switching::Core;

Result<std::string> get_status(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto mode = core.store().current_mode();
    if (!mode) return fail(std::move(mode).error());
    auto onboarded = core.store().meta_get("onboarded");
    if (!onboarded) return fail(std::move(onboarded).error());
    // Onboarded only when the stored value is exactly "true"; a missing entry, or any other text
    // such as "1", counts as false.
    bool is_onboarded = onboarded->has_value() && **onboarded == "true";
    return "{\"current_mode\":" + json::write_optional_mode(*mode) +
           ",\"onboarded\":" + (is_onboarded ? "true" : "false") + "}";
  });
}

Result<std::string> switch_mode(switching::AppState& state, Mode mode) {
  return state.with_core([mode](Core& core) -> Result<std::string> {
    auto report = core.switch_mode(mode);
    if (!report) return fail(std::move(report).error());
    return switching::write_switch_report(*report);
  });
}

Result<std::string> toggle_mode(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto current = core.store().current_mode();
    if (!current) return fail(std::move(current).error());
    // The current mode is optional: Work goes to Personal, while Personal or no mode yet goes to
    // Work.
    Mode target = *current == Mode::Work ? Mode::Personal : Mode::Work;
    auto report = core.switch_mode(target);
    if (!report) return fail(std::move(report).error());
    return switching::write_switch_report(*report);
  });
}

Result<std::string> get_profiles(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto profiles = core.store().list_profiles();
    if (!profiles) return fail(std::move(profiles).error());
    return json::write_profiles(*profiles);
  });
}

Result<std::string> update_profile(switching::AppState& state, const Profile& profile) {
  // profile is captured by reference, so it must stay alive for the whole with_core call.
  return state.with_core([&profile](Core& core) -> Result<std::string> {
    auto saved = core.store().upsert_profile(profile);
    if (!saved) return fail(std::move(saved).error());
    return std::string("null");
  });
}

Result<std::string> get_modules(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    std::string out = "[";
    bool first = true;
    for (const auto& module : core.switcher().registry().modules()) {
      if (!first) out += ',';
      first = false;
      // Ids and names go through json::quoted, so each entry is
      // {"id":…,"name":…,"supported":true|false}, and no modules give [].
      out += "{\"id\":" + json::quoted(module->id()) + ",\"name\":" + json::quoted(module->name()) +
             ",\"supported\":" + (module->is_supported() ? "true" : "false") + "}";
    }
    out += ']';
    return out;
  });
}

}  // namespace tandrel::shell
