#include "commands/command_table.hpp"

#include "commands/assurance_commands.hpp"
#include "commands/automation_commands.hpp"
#include "commands/browser_commands.hpp"
#include "commands/config_commands.hpp"
#include "commands/distraction_commands.hpp"
#include "commands/mode_commands.hpp"

namespace tandrel::commands {
namespace {

// One line per feature, in the order the page's command list is kept.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  add_mode_commands(rows);
  add_browser_commands(rows);
  add_distraction_commands(rows);
  add_config_commands(rows);
  add_assurance_commands(rows);
  add_automation_commands(rows);
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const auto* table = new std::vector<CommandRow>(build_table());
  return *table;
}

}  // namespace tandrel::commands
