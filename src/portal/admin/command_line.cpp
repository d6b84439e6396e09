/*
 * Parses the arguments after a verb against its CommandSpec into named options and positional
 * words, refusing anything the spec does not allow with an error that starts with the verb and
 * says what was wrong.
 */
#include "portal/admin/command_line.hpp"

#include <algorithm>

#include "portal/admin/terminal_text.hpp"

namespace tandrel::portal {
namespace {

// Every error begins with the verb, for example "sign: missing --key SEED_FILE".
TandrelError wrong(const CommandSpec& spec, const std::string& what) {
  return TandrelError::other(std::string(spec.verb) + ": " + what);
}

std::string quoted(std::string_view word) {
  return "'" + terminal_safe(word) + "'";
}

}  // namespace

std::optional<std::string> CommandLine::get(std::string_view name) const {
  for (const auto& [n, v] : options) {
    if (n == name) return v;
  }
  return std::nullopt;
}

Result<CommandLine> parse_command_line(const CommandSpec& spec, std::span<const char* const> args) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" counts as a word, not an option.
    const bool looks_like_option = arg.size() > 1 && arg.front() == '-';
    if (options_ended || !looks_like_option) {
      // A word beyond the spec's count fails at once, naming the last expected word.
      if (line.words.size() == spec.words.size()) {
        std::string what = "unexpected argument " + quoted(arg);
        if (!spec.words.empty()) what += " after " + std::string(spec.words.back());
        return fail(wrong(spec, what));
      }
      line.words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto known = std::find_if(spec.options.begin(), spec.options.end(),
                                    [&](const OptionSpec& o) { return o.name == name; });
    if (known == spec.options.end()) {
      return fail(wrong(spec, "unknown option " + quoted(name)));
    }
    const std::string usage = std::string(known->name) + " " + std::string(known->value);
    // Refusing repeats keeps at most one entry per name, so get() returning the first match is
    // exact.
    if (line.get(name)) return fail(wrong(spec, std::string(name) + " is given twice"));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument becomes the value even when it starts with a dash: "--out --key" gives
      // --out the value --key.
      value = args[++i];
    }
    // An empty value names no file and no number.
    if (value.empty()) return fail(wrong(spec, std::string(name) + " needs a value: " + usage));
    line.options.emplace_back(std::string(name), std::string(value));
  }
  // Missing required options are reported before missing words, so a bare "sign" fails on --key
  // first.
  for (const auto& o : spec.options) {
    if (o.required && !line.get(o.name)) {
      return fail(wrong(spec, "missing " + std::string(o.name) + " " + std::string(o.value)));
    }
  }
  if (line.words.size() < spec.words.size()) {
    return fail(wrong(spec, "missing " + std::string(spec.words[line.words.size()])));
  }
  return line;
}

}  // namespace tandrel::portal
