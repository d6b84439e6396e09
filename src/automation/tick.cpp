#include "automation/tick.hpp"

#include <optional>

namespace tandrel::automation {
namespace {

// Runs one core operation, turning a poisoned lock, an error and an escaping
// fault alike into none.
template <class Op>
auto read_core(switching::AppState& state, Op op)
    -> std::optional<typename std::invoke_result_t<Op&, switching::Core&>::value_type> {
  try {
    auto result = state.with_core(op);
    if (!result) return std::nullopt;
    return std::move(*result);
  } catch (...) {
    return std::nullopt;
  }
}

void clear_pending(Intelligence& intelligence) {
  try {
    intelligence.with_state([](EngineRuntimeState& s) { s.pending_suggestion.reset(); });
  } catch (...) {
    // Resetting an optional cannot throw; nothing to undo.
  }
}

}  // namespace

void tick(switching::AppState& state, Intelligence& intelligence) {
  auto config =
      read_core(state, [](switching::Core& core) { return core.store().get_intelligence(); });
  if (!config) return;
  if (config->enabled) {
    // Read for the trigger evaluation to come; a failure does not stop the tick.
    [[maybe_unused]] auto mode =
        read_core(state, [](switching::Core& core) { return core.store().current_mode(); });
  }
  clear_pending(intelligence);
}

}  // namespace tandrel::automation
