/*
 * Looks up a command row by exact name, runs it on the caller's thread and wraps its Answer in the
 * reply envelope. An exception escaping a command is logged and turned into a failed answer
 * instead of being passed on.
 */
#include "commands/dispatcher.hpp"

#include <exception>

#include "commands/command_table.hpp"
#include "core/log.hpp"
#include "json/writer.hpp"

namespace tandrel::commands {

std::optional<Answer> dispatch_command(std::string_view name, const json::Value& args,
                                       AppHandle& app) {
  for (const auto& row : command_table()) {
    if (row.name != name) continue;
    CommandCall call(name, args, app);
    std::string what = "unknown failure";
    try {
      return row.run(call);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // An operation that failed abnormally under the core lock has poisoned
    // it; the program carries on and this and later calls say so.
    log::error("tandrel_lib::commands", "command failed abnormally",
               {{"command", std::string(name)}, {"error", what}});
    switching::AppState* state = app.state();
    // When the lock is poisoned, that text takes the place of the exception's message in the
    // answer.
    if (state && state->poisoned()) return Answer{false, json::quoted("state lock poisoned")};
    return Answer{false, json::quoted("command " + std::string(name) + " failed: " + what)};
  }
  return std::nullopt;
}

std::string bridge_reply(std::string_view name, std::string_view args_json, AppHandle& app) {
  json::Value args = json::Value::object();
  // Empty argument text is treated like an empty object, and text that fails to parse is dropped
  // without an error.
  if (!args_json.empty()) {
    auto parsed = json::parse_value(args_json);
    // Arguments that are not a JSON object count as none.
    if (parsed && parsed->is_object()) args = std::move(*parsed);
  }
  auto answer = dispatch_command(name, args, app);
  if (!answer) {
    return reply_envelope(false, json::quoted("Command " + std::string(name) + " not found"));
  }
  return reply_envelope(answer->ok, answer->json);
}

std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_bool(object.key("ok"), ok);
  // The JSON text is appended unchanged after the key, so it has to be valid JSON already; for a
  // failure it is a quoted string.
  object.key(ok ? "value" : "error") += json_text;
  object.close();
  return out;
}

}  // namespace tandrel::commands
