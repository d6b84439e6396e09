// The text reader and the settings-document decoder on arbitrary bytes: no
// crash, no sanitizer report, and every document that reads writes and reads
// back equal, byte for byte stable; the parsed-value reader accepts what the
// text reader accepts and builds the same document.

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
  // Anything the text reader accepts is well-formed JSON.
  check(value.has_value());

  const std::string written = write_profile_config(*config);
  auto back = read_profile_config(written);
  check(back.has_value() && *back == *config);
  check(write_profile_config(*back) == written);

  auto from_value = profile_config_from_value(*value);
  check(from_value.has_value() && *from_value == *config);
  return 0;
}
