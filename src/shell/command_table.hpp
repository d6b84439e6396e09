#pragma once
// The table of the page's commands: one row per command name.

#include <functional>
#include <span>
#include <string_view>

#include "shell/command_call.hpp"

namespace tandrel::shell {

struct CommandRow {
  std::string_view name;
  std::function<Answer(CommandCall&)> run;
};

std::span<const CommandRow> command_table();

}  // namespace tandrel::shell
