/*
 * Implements the harness verbs setup, module and switch, the check that JSON arguments form an
 * object, and the lookup from a command-line name to its verb. Each verb checks its arguments
 * first and prints a usage line with exit status 1 on misuse. Any failure prints its message to
 * standard output and returns 1. setup and switch go through set_up_app, while module searches the
 * application's registry directly and runs one operation on that module, reading settings or saved
 * state from JSON files.
 */
#include "verbs.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "json/json.hpp"
#include "json/source.hpp"
#include "switching/switch_report.hpp"

namespace tandrel::harness {
namespace {

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int print_failure(std::string_view text) {
  print_line(text);
  return 1;
}

// Reads the whole file as raw bytes; nullopt only when the file cannot be opened.
std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An unreadable file becomes an I/O error naming the path; text the profile reader rejects becomes
// that reader's error, converted by to_error.
Result<ProfileConfig> read_settings_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return fail(TandrelError::io("cannot read " + path));
  auto config = json::read_profile_config(*text);
  if (!config) return fail(json::to_error(config.error()));
  return std::move(*config);
}

// Any parsed JSON value is wrapped as the named module's state, not only objects; whether it fits
// is left to the module's revert.
Result<ModuleState> read_state_file(std::string_view module, const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return fail(TandrelError::io("cannot read " + path));
  auto data = json::parse_value(*text);
  if (!data) return fail(json::to_error(data.error()));
  return ModuleState{std::string(module), std::move(*data)};
}

// Shared ending for apply and revert: "ok" and 0 on success, otherwise the error message and 1.
int print_status(const Status& status) {
  if (!status) return print_failure(status.error().message());
  print_line("ok");
  return 0;
}

}  // namespace

int verb_setup(HarnessContext& context, std::span<const std::string> args) {
  if (!args.empty()) return print_failure("usage: setup");
  auto app = set_up_app(context);
  if (!app) return print_failure(app.error());
  return 0;
}

int verb_module(HarnessContext& context, std::span<const std::string> args) {
  if (args.size() < 2) {
    return print_failure("usage: module ID snapshot | apply FILE | revert FILE | capture [FILE]");
  }
  const std::string& id = args[0];
  const std::string& op = args[1];
  const std::optional<std::string> file =
      args.size() > 2 ? std::optional<std::string>(args[2]) : std::nullopt;
  // apply and revert need FILE, snapshot refuses one, and capture takes one optionally; more than
  // three arguments are always refused. An unknown operation passes this check and fails at the
  // end with its own message.
  const bool needs_file = op == "apply" || op == "revert";
  if ((needs_file && !file) || args.size() > 3 || (op == "snapshot" && file)) {
    return print_failure("usage: module ID snapshot | apply FILE | revert FILE | capture [FILE]");
  }

  // The first registered module whose id matches is used, so an unknown id fails before any file
  // is read.
  const switching::PlatformModule* module = nullptr;
  for (const auto& candidate : context.application.registry().modules()) {
    if (candidate->id() == id) {
      module = candidate.get();
      break;
    }
  }
  if (!module) return print_failure("unknown module: " + id);

  if (op == "snapshot") {
    auto state = module->snapshot_current();
    if (!state) return print_failure(state.error().message());
    print_line(json::dump_value(state->data));
    return 0;
  }
  if (op == "apply") {
    auto config = read_settings_file(*file);
    if (!config) return print_failure(config.error().message());
    // A module reads only its own sections; the mode is not looked at.
    return print_status(module->apply(Profile{Mode::Work, "Work", std::move(*config)}));
  }
  if (op == "revert") {
    auto state = read_state_file(module->id(), *file);
    if (!state) return print_failure(state.error().message());
    return print_status(module->revert(*state));
  }
  if (op == "capture") {
    // Without FILE the capture starts from a default ProfileConfig; with FILE it starts from that
    // file's settings, and the whole resulting config is printed.
    ProfileConfig config;
    if (file) {
      auto read = read_settings_file(*file);
      if (!read) return print_failure(read.error().message());
      config = std::move(*read);
    }
    if (auto captured = module->capture_into(config); !captured) {
      return print_failure(captured.error().message());
    }
    print_line(json::write_profile_config(config));
    return 0;
  }
  return print_failure("unknown module operation: " + op);
}

int verb_switch(HarnessContext& context, std::span<const std::string> args) {
  if (args.size() != 1) return print_failure("usage: switch MODE");
  const auto mode = mode_from_text(args[0]);
  if (!mode) return print_failure("unknown mode: " + args[0] + " (personal or work)");
  auto app = set_up_app(context);
  if (!app) return print_failure(app.error());
  // The switch runs inside with_core, which hands the core to the lambda; the report is whatever
  // switch_mode returns.
  auto report =
      (*app)->state()->with_core([&](switching::Core& core) { return core.switch_mode(*mode); });
  if (!report) return print_failure(report.error().message());
  print_line(switching::write_switch_report(*report));
  return 0;
}

std::optional<std::string> object_arguments_error(std::string_view text) {
  auto value = json::parse_value(text);
  // Text that is not JSON yields the parser's message; valid JSON of another type, such as an
  // array, yields an "expected a map" message naming the value.
  if (!value) return value.error().message;
  if (!value->is_object())
    return "invalid type: " + json::describe_value(*value) + ", expected a map";
  return std::nullopt;
}

Verb find_verb(std::string_view name) {
  static constexpr std::pair<std::string_view, Verb> kVerbs[] = {
      {"setup", verb_setup},         {"module", verb_module}, {"switch", verb_switch},
      {"call", verb_call},           {"serve", verb_serve},   {"shell", verb_shell},
      {"pull-tick", verb_pull_tick},
  };
  // Names must match exactly; an unknown name yields nullptr, which the caller must check before
  // calling.
  for (const auto& [verb_name, verb] : kVerbs) {
    if (verb_name == name) return verb;
  }
  return nullptr;
}

}  // namespace tandrel::harness
