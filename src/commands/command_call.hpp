#pragma once
// One call being supplied with its parameters. Each accessor either gives
// the parameter or records the rejection text, so a command reads its
// parameters in order and stops at the first refusal.

#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "json/json.hpp"

namespace tandrel::commands {

class CommandCall {
 public:
  CommandCall(std::string_view name, const json::Value& args, AppHandle& app)
      : name_(name), args_(args), app_(app) {}

  AppHandle& app() { return app_; }

  // The published application state, or null with the rejection recorded.
  switching::AppState* state();
  // The published automation state, or null with the rejection recorded.
  automation::Intelligence* intelligence();

  // A required argument decoded by `decode` (a function from a JSON value
  // to JsonResult<T>); none with the rejection recorded when it is missing
  // or refused.
  template <class Decode>
  auto required(std::string_view key, Decode decode)
      -> std::optional<std::remove_cvref_t<decltype(*decode(std::declval<const json::Value&>()))>> {
    const json::Value* value = find(key);
    if (!value) {
      reject_argument(
          key, "command " + std::string(name_) + " missing required key " + std::string(key));
      return std::nullopt;
    }
    auto decoded = decode(*value);
    if (!decoded) {
      reject_argument(key, decoded.error().message);
      return std::nullopt;
    }
    return std::move(*decoded);
  }

  // An optional text argument: absent or null is none.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);

  // The answer for a call refused while its parameters were supplied.
  Answer rejected() const;

 private:
  const json::Value* find(std::string_view key) const;
  void reject_argument(std::string_view key, const std::string& inner);

  std::string_view name_;
  const json::Value& args_;
  AppHandle& app_;
  std::string rejection_;
};

// A command's result as an answer: its JSON text, or its error's message.
Answer answer_from(Result<std::string> result);

}  // namespace tandrel::commands
