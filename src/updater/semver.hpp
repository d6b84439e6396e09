#pragma once
// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build
// parts) and their precedence, for deciding whether a release is newer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-"; empty for a release.
  std::vector<std::string> pre_release;
};

// Strict reading: no leading zeros in numbers, no "v" prefix, no spaces.
// The build part after "+" is checked and ignored (it has no precedence).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tandrel::updater
