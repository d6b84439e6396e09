#pragma once
// The serve verb's test controls of the automation state:
//   GET  /__test/intelligence        -> intelligence_state_json
//   POST /__test/intelligence        -> set_pending_suggestion ({"pending":MODE|null})
//   POST /__test/intelligence-tick   -> automation::tick, once, at once

#include <optional>
#include <string>
#include <string_view>

#include "automation/intelligence.hpp"

namespace tandrel::harness {

// {"snoozed_until":N|null,"pending":MODE|null,"previous":MODE|null};
// {"poisoned":true} once the automation lock is poisoned.
std::string intelligence_state_json(automation::Intelligence& intelligence);

// Sets (or clears) the pending suggestion from the request body; the text of
// what is wrong with a body that is not {"pending":"personal"|"work"|null}.
std::optional<std::string> set_pending_suggestion(automation::Intelligence& intelligence,
                                                  std::string_view body);

}  // namespace tandrel::harness
