// Linked into every benchmark program: only warnings and errors are logged,
// so the table is not buried under the info and debug lines of thousands of
// iterations. A benchmark may narrow it further in its own code.
#include "core/log.hpp"

namespace {

[[maybe_unused]] const bool kWarningsOnly = [] {
  tandrel::log::set_filter([](tandrel::log::Level level, std::string_view) {
    return level >= tandrel::log::Level::Warn;
  });
  return true;
}();

}  // namespace
