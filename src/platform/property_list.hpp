#pragma once
// Property lists (binary or XML) read from bytes the program does not
// control, such as the Dock's preference file.
//
// libplist recurses once per nesting level while parsing, copying and
// writing, without a limit, and a string holding a NUL byte keeps its full
// length while its copy and binary writer use the C string length. Both
// shapes are refused here before libplist sees the bytes, so every tree this
// gives back can be copied and written safely.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tandrel::platform {

struct PlistFree {
  void operator()(void* node) const;
};
// An owned libplist node (plist_t).
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Deepest nesting of arrays and dictionaries accepted; real Dock files nest
// five or six levels.
inline constexpr int kMaxPlistDepth = 32;
// Larger inputs are refused: far above any real preference file.
inline constexpr std::size_t kMaxPlistBytes = 64u << 20;

// Parses the bytes as a binary property list when they start with
// "bplist00", as XML otherwise. The error is a short English text saying
// why the bytes were refused.
expected<PlistPtr, std::string> parse_property_list(std::string_view bytes);

}  // namespace tandrel::platform
