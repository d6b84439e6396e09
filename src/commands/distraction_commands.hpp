#pragma once
// The page's commands for the distraction blocker: which categories are
// blocked, choosing them (which rewrites the Work profile's block list), and
// asking for the right to write the hosts file.

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "platform/services.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {

// One category as the page sees it.
struct DistractionChoice {
  std::string id;
  std::string label;
  bool blocked = false;
};

// The JSON array of the choices: objects with "id", "label", "blocked".
std::string distraction_choices_json(const std::vector<DistractionChoice>& choices);

// Every category in table order, blocked when its id is among the stored
// blocked categories. Holds the core lock.
Result<std::vector<DistractionChoice>> get_distractions(switching::AppState& state);

// Stores the ids that name a category (order and repeats kept, others
// dropped) and makes their domains the Work profile's whole block list (no
// block list when there is none), creating the Work profile when missing.
// Switches nothing and leaves the hosts file alone: the list takes effect at
// the next switch into Work. Holds the core lock.
Status set_distractions(switching::AppState& state, const std::vector<std::string>& category_ids);

// Whether the user can write the system hosts file, after the administrator
// prompt when needed. Takes no lock and never fails.
bool ensure_blocker_access(const platform::Services& services);

// get_distractions, set_distractions, ensure_blocker_access
void add_distraction_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
