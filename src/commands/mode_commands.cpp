/*
 * Each command runs its whole body inside state.with_core, so the store reads, any switch and the
 * JSON writing all happen under one hold of the core lock. Store and switch errors pass through
 * unchanged via fail, and successes come back as JSON text. add_mode_commands puts the commands
 * into the command table: state_command for those that take no argument, and hand-written rows for
 * the two that must first read a required argument from the call.
 */
#include "commands/mode_commands.hpp"

#include "json/json.hpp"
#include "json/writer.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::commands {

using switching::Core;

Result<std::string> get_status(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto mode = core.store().current_mode();
    if (!mode) return fail(std::move(mode).error());
    auto onboarded = core.store().meta_get("onboarded");
    if (!onboarded) return fail(std::move(onboarded).error());
    // Onboarded only when the meta key exists and holds exactly "true"; a missing key or any other
    // text counts as false.
    const bool is_onboarded = onboarded->has_value() && **onboarded == "true";
    std::string out;
    json::ObjectWriter object(out);
    object.key("current_mode") += json::write_optional_mode(*mode);
    json::write_bool(object.key("onboarded"), is_onboarded);
    object.close();
    return out;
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
    // An absent current mode compares unequal to Work, so it also toggles to Work, just as
    // Personal does.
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
  return state.with_core([&profile](Core& core) -> Result<std::string> {
    auto saved = core.store().upsert_profile(profile);
    if (!saved) return fail(std::move(saved).error());
    // The answer is the JSON literal null rather than empty text, so the page always receives
    // valid JSON.
    return std::string("null");
  });
}

Result<std::string> get_modules(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    std::string out;
    // The callback writes each module as its own object into the list's buffer; entries are
    // reached through ->, so the registry holds pointer-like entries.
    json::write_list(out, core.switcher().registry().modules(),
                     [](std::string& o, const auto& module) {
                       json::ObjectWriter object(o);
                       json::write_string(object.key("id"), module->id());
                       json::write_string(object.key("name"), module->name());
                       json::write_bool(object.key("supported"), module->is_supported());
                       object.close();
                     });
    return out;
  });
}

void add_mode_commands(std::vector<CommandRow>& rows) {
  rows.push_back(state_command("get_status", get_status));
  rows.push_back({"switch_mode", [](CommandCall& call) {
                    auto* state = call.state();
                    // Without application state the call is rejected before any argument is read.
                    if (!state) return call.rejected();
                    // A missing or unparsable "mode" argument rejects the call, and switch_mode is
                    // never reached.
                    auto mode = call.required("mode", json::mode_from_value);
                    if (!mode) return call.rejected();
                    return answer_from(switch_mode(*state, *mode));
                  }});
  rows.push_back(state_command("toggle_mode", toggle_mode));
  rows.push_back(state_command("get_profiles", get_profiles));
  rows.push_back({"update_profile", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    // Same order as switch_mode: state first, then the required argument, and the
                    // store is touched only when both are present.
                    auto profile = call.required("profile", json::profile_from_value);
                    if (!profile) return call.rejected();
                    return answer_from(update_profile(*state, *profile));
                  }});
  rows.push_back(state_command("get_modules", get_modules));
}

}  // namespace tandrel::commands
