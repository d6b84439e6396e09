#pragma once
// One run of the automation engine: re-reads the settings (and, with
// automation on, the current mode) and clears the pending suggestion.
//
// - Takes the core lock and the automation lock one after the other, never
//   both at once.
// - Every failure is dropped: a poisoned lock or a failed read ends the tick
//   (the mode read is the exception: its failure is skipped). Nothing is
//   logged, no event is sent, no switch starts and nothing is written.
// - Triggers are not evaluated yet; their place is after the mode read,
//   where the settings, the mode and the automation state are at hand.

#include "automation/intelligence.hpp"
#include "switching/app_state.hpp"

namespace tandrel::automation {

void tick(switching::AppState& state, Intelligence& intelligence);

}  // namespace tandrel::automation
