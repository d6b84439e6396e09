// Error rendering must hold for any carried text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto e = tandrel::TandrelError::module(text, text);
  return e.message().size() >= text.size() ? 0 : 1;
}
