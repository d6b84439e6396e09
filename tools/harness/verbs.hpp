#pragma once
// The harness's verbs. Each runs on the executor thread (the main thread),
// prints its result to standard output and returns the exit status.

#include <span>
#include <string>
#include <string_view>

#include "app/application.hpp"

namespace tandrel::harness {

using Verb = int (*)(app::Application& app, std::span<const std::string> args);

// setup: open the store and onboard.
int verb_setup(app::Application& app, std::span<const std::string> args);
// module ID snapshot | apply FILE | revert FILE | capture [FILE]
int verb_module(app::Application& app, std::span<const std::string> args);
// switch MODE: setup, then one switch; prints the switch report.
int verb_switch(app::Application& app, std::span<const std::string> args);

// call [--poison] NAME [JSON]: setup, then one command through the
// dispatcher; prints {"ok":true,"value":…} or {"ok":false,"error":"…"} and
// exits 0 or 1. --poison poisons the core lock first.
int verb_call(app::Application& app, std::span<const std::string> args);

// The verb of that name, or null.
Verb find_verb(std::string_view name);

}  // namespace tandrel::harness
