/*
 * Backs the serve verb's automation test routes: it reports the suggestion state as JSON and sets
 * the pending suggestion from a request body.
 */
#include "intelligence_controls.hpp"

#include "json/json.hpp"
#include "json/writer.hpp"

namespace tandrel::harness {
namespace {

// An absent mode is written as JSON null, never as an empty string.
void write_mode_or_null(std::string& out, const std::optional<Mode>& mode) {
  if (mode) {
    json::write_string(out, mode_text(*mode));
  } else {
    out += "null";
  }
}

}  // namespace

std::string intelligence_state_json(automation::Intelligence& intelligence) {
  const auto state = intelligence.snapshot();
  // A failed snapshot means the automation lock is poisoned; the reply then carries only that
  // flag.
  if (!state) return R"({"poisoned":true})";
  std::string out;
  json::ObjectWriter o(out);
  std::string& until = o.key("snoozed_until");
  if (state->snoozed_until) {
    json::write_unsigned(until, *state->snoozed_until);
  } else {
    until += "null";
  }
  write_mode_or_null(o.key("pending"), state->pending_suggestion);
  write_mode_or_null(o.key("previous"), state->previous_suggestion);
  o.close();
  return out;
}

std::optional<std::string> set_pending_suggestion(automation::Intelligence& intelligence,
                                                  std::string_view body) {
  auto parsed = json::parse_value(body);
  // A body whose object has no "pending" key is refused, so clearing the suggestion needs an
  // explicit null.
  if (!parsed || !parsed->is_object() || !parsed->contains("pending")) {
    return "expected {\"pending\":\"personal\"|\"work\"|null}";
  }
  const json::Value& pending = (*parsed)["pending"];
  std::optional<Mode> mode;
  if (!pending.is_null()) {
    if (!pending.is_string()) return "pending must be a mode or null";
    // The text must name a known mode; "personal" and "work" are the accepted values.
    mode = mode_from_text(pending.get_ref<const std::string&>());
    if (!mode) return "pending must be \"personal\", \"work\" or null";
  }
  // The lock is taken only after the body has been fully checked, so a refused body leaves the
  // state untouched.
  if (!intelligence.with_state(
          [&](automation::EngineRuntimeState& s) { s.pending_suggestion = mode; })) {
    return "the automation lock is poisoned";
  }
  return std::nullopt;
}

}  // namespace tandrel::harness
