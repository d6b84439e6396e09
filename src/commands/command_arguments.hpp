#pragma once
// Strict decoders of command arguments: no lossy conversion. A refusal
// carries the JSON reader's message, which the dispatcher wraps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tandrel::commands {

json::JsonResult<std::string> string_argument(const json::Value& v);
json::JsonResult<std::vector<std::string>> string_list_argument(const json::Value& v);
// A non-negative JSON integer that fits in 64 bits; -1, 1.5, 1e3 and "5" are refused.
json::JsonResult<std::uint64_t> u64_argument(const json::Value& v);
// A string, or null meaning none.
json::JsonResult<std::optional<std::string>> optional_string_argument(const json::Value& v);

}  // namespace tandrel::commands
