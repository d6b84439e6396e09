#pragma once
// The page's automation commands: reading and replacing the automation
// settings (under the core lock) and snoozing suggestions (under the
// automation lock alone).

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {

// The stored settings as compact JSON, or the defaults when none are stored
// or the stored text cannot be read.
Result<std::string> get_intelligence_config(switching::AppState& state);

// Stores the whole document in place of the old one: never a merge, so keys
// the page left out are stored at their defaults. Wakes no one: the next
// tick reads it.
Status update_intelligence_config(switching::AppState& state, const IntelligenceConfig& config);

// get_intelligence_config, update_intelligence_config, snooze_suggestion
void add_automation_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
