// The readers of the signed envelope, the configuration document and the
// provisioning file on arbitrary bytes: no crash, no sanitizer report, and
// whatever a document's assurance section reads as writes and reads back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "managed/config_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tandrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)managed::read_envelope(text);
  (void)managed::read_provisioning(text);
  auto config = managed::read_config(text);
  if (config && config->assurance) {
    auto again = json::read_assurance(json::write_assurance(*config->assurance));
    if (!again || *again != *config->assurance) std::abort();
  }
  if (config) {
    for (const auto& [key, profile] : config->profiles) {
      auto again = json::read_profile_config(json::write_profile_config(profile));
      if (!again || *again != profile) std::abort();
    }
  }
  return 0;
}
