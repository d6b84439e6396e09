#pragma once
// The page's commands for modes and profiles: status, switching, profiles
// and the module list. Each takes the core lock once and answers the JSON
// text of its result.

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/mode.hpp"
#include "core/profile.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {

// {"current_mode":"personal"|"work"|null,"onboarded":bool}
Result<std::string> get_status(switching::AppState& state);
// The switch report of a switch to the mode.
Result<std::string> switch_mode(switching::AppState& state, Mode mode);
// Work unless the current mode is Work; one lock for the read and the switch.
Result<std::string> toggle_mode(switching::AppState& state);
// Personal first, then Work; missing ones left out.
Result<std::string> get_profiles(switching::AppState& state);
// Stores the profile as sent; nothing is applied. Answers null.
Result<std::string> update_profile(switching::AppState& state, const Profile& profile);
// One {"id","name","supported"} per registered module, in registry order.
Result<std::string> get_modules(switching::AppState& state);

// get_status, switch_mode, toggle_mode, get_profiles, update_profile, get_modules
void add_mode_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
