// The text reader and the settings-document decoder on arbitrary bytes: no
// crash, no sanitizer report, and every document that reads writes and reads
// back equal, byte for byte stable; where the generic value reader takes the
// text too, the document read from that value is the same.
//
// The settings reader skips the value of an unknown key whatever it holds, as
// long as it is well-formed JSON, while the generic value reader refuses
// numbers out of range: {"x":5e333} is a settings document but no value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tandrel::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto config = read_profile_config(text);
  auto value = parse_value(text);
  if (value) {
    // A generic value written compactly reads back equal.
    const std::string dumped = dump_value(*value);
    auto again = parse_value(dumped);
    check(again.has_value() && dump_value(*again) == dumped);
  }
  if (!config) {
    check(!config.error().message.empty());
    return 0;
  }
  const std::string written = write_profile_config(*config);
  auto back = read_profile_config(written);
  check(back.has_value() && *back == *config);
  check(write_profile_config(*back) == written);

  if (value) {
    auto from_value = profile_config_from_value(*value);
    check(from_value.has_value() && *from_value == *config);
  }
  return 0;
}
