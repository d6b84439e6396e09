/*
 * Maps each mode to its fixed texts and back. Every function tests only for Work, so any other
 * value is treated as Personal.
 */
#include "core/mode.hpp"

namespace tandrel {

std::string_view mode_text(Mode m) { return m == Mode::Work ? "work" : "personal"; }

std::string_view mode_debug_text(Mode m) { return m == Mode::Work ? "Work" : "Personal"; }

std::string optional_mode_debug_text(std::optional<Mode> m) {
  if (!m) return "None";
  return "Some(" + std::string(mode_debug_text(*m)) + ")";
}

std::string_view mode_display_name(Mode m) { return mode_debug_text(m); }

// Case-sensitive exact match: "Work" or " work" gives no mode.
std::optional<Mode> mode_from_text(std::string_view text) {
  if (text == "personal") return Mode::Personal;
  if (text == "work") return Mode::Work;
  return std::nullopt;
}

Mode other_mode(Mode m) { return m == Mode::Work ? Mode::Personal : Mode::Work; }

}  // namespace tandrel
