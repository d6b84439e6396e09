#pragma once
// The harness's verbs. Each runs on the executor thread (the main thread),
// prints its result to standard output and returns the exit status.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "harness_setup.hpp"

namespace tandrel::harness {

using Verb = int (*)(HarnessContext& context, std::span<const std::string> args);

// setup: the real setup step; prints the fatal text and exits 1 as the
// program would. Launch at login goes to $XDG_CONFIG_HOME/autostart.
int verb_setup(HarnessContext& context, std::span<const std::string> args);
// module ID snapshot | apply FILE | revert FILE | capture [FILE]
int verb_module(HarnessContext& context, std::span<const std::string> args);
// switch MODE: setup, then one switch; prints the switch report.
int verb_switch(HarnessContext& context, std::span<const std::string> args);

// call [--poison] NAME [JSON]: setup, then one command through the
// dispatcher; prints {"ok":true,"value":…} or {"ok":false,"error":"…"} and
// exits 0 or 1. --poison poisons the core lock first.
int verb_call(HarnessContext& context, std::span<const std::string> args);

// pull-tick: setup, then one cycle of the managed pull loop; events are
// printed to standard output as "event NAME JSON" lines.
int verb_pull_tick(HarnessContext& context, std::span<const std::string> args);

// serve [--pull-delay-ms N] [--pull-interval-ms N]: the real setup behind a
// loopback HTTP bridge (see verb_serve.cpp), with the pull loop at its real
// pace unless the options shorten it.
int verb_serve(HarnessContext& context, std::span<const std::string> args);
// shell NAME [JSON]: one allow-listed shell call, printed as the bridge
// reply; progress events first, as "event NAME JSON" lines.
int verb_shell(HarnessContext& context, std::span<const std::string> args);

// Why the JSON arguments of `call` or `shell` cannot be used: the reader's
// message for text that is not JSON or not an object, so that a typo is never
// taken for "no arguments". Nothing when they are an object.
std::optional<std::string> object_arguments_error(std::string_view text);

// The verb of that name, or null.
Verb find_verb(std::string_view name);

}  // namespace tandrel::harness
