// The property-list reader behind the Dock module on arbitrary bytes, XML and
// binary: no crash, no sanitizer report, no runaway recursion or unfolding;
// whatever it accepts can be copied, written as a binary list (as the Dock
// module does) and read back.

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/property_list.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tandrel::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_property_list(bytes);
  if (!parsed) {
    check(!parsed.error().empty());
    return 0;
  }
  PlistPtr copy(plist_copy(parsed->get()));
  check(copy != nullptr);
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(copy.get(), &binary, &length);
  check(binary != nullptr && length > 0);
  const std::string written(binary, length);
  plist_to_bin_free(binary);
  auto again = parse_property_list(written);
  check(again.has_value());
  return 0;
}
