#pragma once
// The page's browser commands: the browsers and profiles found on this
// machine.

#include <vector>

#include "commands/command_table.hpp"

namespace tandrel::commands {

// get_browsers
void add_browser_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
