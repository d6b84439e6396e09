/*
 * Implements CommandCall's accessors, which record a rejection text in rejection_ whenever they
 * give nothing, and rejected(), which quotes that text into a failed Answer.
 */
#include "commands/command_call.hpp"

#include "commands/command_arguments.hpp"

namespace tandrel::commands {

switching::AppState* CommandCall::state() {
  switching::AppState* state = app_.state();
  if (!state) {
    rejection_ = "state not managed for field `state` on command `" + std::string(name_) +
                 "`; the application state must be published before the command is used";
  }
  return state;
}

automation::Intelligence* CommandCall::intelligence() {
  automation::Intelligence* intelligence = app_.intelligence();
  if (!intelligence) {
    rejection_ = "state not managed for field `intelligence` on command `" + std::string(name_) +
                 "`; the automation state must be published before the command is used";
  }
  return intelligence;
}

// The outer optional is empty only on a refusal. An absent key gives an engaged optional holding
// none, the same as a JSON null, so the caller can tell a missing value from an invalid one.
std::optional<std::optional<std::string>> CommandCall::optional_text(std::string_view key) {
  const json::Value* value = find(key);
  if (!value) return std::optional<std::string>{};
  auto decoded = optional_string_argument(*value);
  if (!decoded) {
    reject_argument(key, decoded.error().message);
    return std::nullopt;
  }
  return std::move(*decoded);
}

Answer CommandCall::rejected() const {
  return {false, json::quoted(rejection_)};
}

const json::Value* CommandCall::find(std::string_view key) const {
  // Arguments that are not an object have no keys, so every required argument is then reported as
  // missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Each call overwrites any earlier rejection, so only the latest refusal is reported.
void CommandCall::reject_argument(std::string_view key, const std::string& inner) {
  rejection_ =
      "invalid args `" + std::string(key) + "` for command `" + std::string(name_) + "`: " + inner;
}

Answer answer_from(Result<std::string> result) {
  if (!result) return {false, json::error_json(result.error())};
  return {true, std::move(*result)};
}

}  // namespace tandrel::commands
