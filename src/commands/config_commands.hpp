#pragma once
// The page's commands of the managed configuration: its status, the
// portal and organisation to pull from, and a pull on demand.

#include <vector>

#include "commands/command_table.hpp"

namespace tandrel::commands {

void add_config_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
