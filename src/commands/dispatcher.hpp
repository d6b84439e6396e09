#pragma once
// The one door from the page to the backend: finds a command by its exact
// name, supplies its parameters in order (shared objects, then decoded
// arguments), runs it on the calling thread and answers with JSON.

#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "json/json.hpp"

namespace tandrel::commands {

struct Answer {
  bool ok = false;
  // ok: the result's JSON text (null for commands without a result).
  // Otherwise: a JSON string holding the failure text.
  std::string json;
};

// None when no command has this name (the call is not handled).
std::optional<Answer> dispatch_command(std::string_view name, const json::Value& args,
                                       AppHandle& app);

// What the command bridge sends back for one call whose arguments arrive as
// JSON text: {"ok":true,"value":V} or {"ok":false,"error":"text"}; an
// unknown name is refused with "Command {} not found".
std::string bridge_reply(std::string_view name, std::string_view args_json, AppHandle& app);

// The page's reply envelope: {"ok":true,"value":V} or {"ok":false,"error":E}
// around a value or error that is JSON text already.
std::string reply_envelope(bool ok, std::string_view json_text);

}  // namespace tandrel::commands
