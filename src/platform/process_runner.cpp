/*
 * Formats how a child process run ended, for messages.
 */
#include "platform/process_runner.hpp"

#include <fmt/format.h>

namespace tandrel::platform {

std::string ProcessResult::end_text() const {
  // The time-out is checked first, so a child killed at its time limit reads "timed out".
  if (timed_out) return "timed out";
  if (exit_code) return fmt::format("exit status: {}", *exit_code);
  if (signal) return fmt::format("signal: {}", *signal);
  return "unknown status";
}

}  // namespace tandrel::platform
