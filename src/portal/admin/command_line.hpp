#pragma once
// The administrator's command line: a verb's "--name VALUE" options (or
// "--name=VALUE") and its words. What is wrong comes first in the error, so
// the usage printed after it is read knowing what to fix; a word that came
// from the command line is shown with terminal_safe.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tandrel::portal {

struct OptionSpec {
  std::string_view name;   // "--key"
  std::string_view value;  // its value's name in the usage: "SEED_FILE"
  bool required = false;
};

struct CommandSpec {
  std::string_view verb;
  std::vector<OptionSpec> options;
  // The words it takes, all of them, by their names in the usage.
  std::vector<std::string_view> words;
};

struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> words;
  std::optional<std::string> get(std::string_view name) const;
};

// The arguments after the verb. An unknown option, an option without its
// value (or with an empty one) or given twice, a missing required option, a missing or an extra
// word: each an error saying which. "--" ends the options, so a word may
// start with a dash.
Result<CommandLine> parse_command_line(const CommandSpec& spec, std::span<const char* const> args);

}  // namespace tandrel::portal
