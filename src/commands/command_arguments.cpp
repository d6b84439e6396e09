#include "commands/command_arguments.hpp"

#include "json/decode.hpp"

namespace tandrel::commands {

// Arguments go through the same typed readers as every record, so the
// refusals read exactly as the reader's own messages.

json::JsonResult<std::string> string_argument(const json::Value& v) {
  return json::decode_value<std::string>(
      v, [](json::ValueSource& s, std::string& out) { return json::read_string(s, out); });
}

json::JsonResult<std::vector<std::string>> string_list_argument(const json::Value& v) {
  return json::decode_value<std::vector<std::string>>(
      v, [](json::ValueSource& s, std::vector<std::string>& out) {
        return json::read_string_list(s, out);
      });
}

json::JsonResult<std::uint64_t> u64_argument(const json::Value& v) {
  return json::decode_value<std::uint64_t>(
      v, [](json::ValueSource& s, std::uint64_t& out) { return json::read_u64(s, out); });
}

json::JsonResult<std::optional<std::string>> optional_string_argument(const json::Value& v) {
  return json::decode_value<std::optional<std::string>>(
      v, [](json::ValueSource& s, std::optional<std::string>& out) {
        return json::read_optional_string(s, out);
      });
}

}  // namespace tandrel::commands
