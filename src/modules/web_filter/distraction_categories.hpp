#pragma once
// The built-in distraction categories the user picks from to fill the Work
// profile's block list.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::modules {

struct DistractionCategory {
  std::string_view id;
  std::string_view label;
  // Bare, lower-case registrable domains, distinct across the table.
  std::span<const std::string_view> domains;
};

// In the order the page shows them.
extern const std::array<DistractionCategory, 4> DISTRACTION_CATEGORIES;

// The domains of the categories with these ids (exact, case-sensitive
// match; unknown ids add nothing), sorted by bytes and without repeats.
std::vector<std::string> domains_for_categories(const std::vector<std::string>& ids);

// Whether the id names a category of the table.
bool is_distraction_category(std::string_view id);

}  // namespace tandrel::modules
