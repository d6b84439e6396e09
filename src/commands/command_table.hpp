#pragma once
// The table of the page's commands: one row per command name. Each
// feature's commands live in their own file, which adds its rows through
// its add_*_commands function; command_table.cpp calls each of those once.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command_call.hpp"

namespace tandrel::commands {

struct CommandRow {
  std::string_view name;
  std::function<Answer(CommandCall&)> run;
};

std::span<const CommandRow> command_table();

// A row for a command that needs only the shared state: `command` takes
// the AppState and gives Result<std::string> (the answer's JSON text).
template <class Command>
CommandRow state_command(std::string_view name, Command command) {
  return {name, [command](CommandCall& call) {
            auto* state = call.state();
            if (!state) return call.rejected();
            return answer_from(command(*state));
          }};
}

}  // namespace tandrel::commands
