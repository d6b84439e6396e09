#pragma once
// The two desktop modes and their text forms.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

enum class Mode { Personal, Work };

// JSON, stored and message text: "personal" / "work".
std::string_view mode_text(Mode m);
// Debug text used in some log fields: "Personal" / "Work".
std::string_view mode_debug_text(Mode m);
// Debug text of an optional mode: "None", "Some(Personal)", "Some(Work)".
std::string optional_mode_debug_text(std::optional<Mode> m);
// The display name given to a freshly created profile: "Personal" / "Work".
std::string_view mode_display_name(Mode m);
// Exact match of the stored/JSON text; anything else is no mode.
std::optional<Mode> mode_from_text(std::string_view text);
// The other mode.
Mode other_mode(Mode m);

}  // namespace tandrel
