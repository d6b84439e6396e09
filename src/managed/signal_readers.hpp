#pragma once
// The parsing half of the posture signals: pure functions from what a tool
// gave (or that it could not be run) to a reading, so each rule can be
// checked against recorded outputs.

#include <cstdint>
#include <optional>
#include <string>

#include "managed/signals.hpp"
#include "platform/process_runner.hpp"

namespace tandrel::managed {

// A tool that ran and whose output was collected. Both streams are already
// decoded as UTF-8 (invalid sequences replaced by U+FFFD).
struct ToolOutput {
  std::string stdout_text;
  std::string stderr_text;
  bool success = false;  // exited normally with status 0
};

// None: the tool could not be run (not started, or cut off at its time
// limit, so its output was never complete).
using ToolOutcome = std::optional<ToolOutput>;

// Decodes a finished run; a run that could not start or hit its time limit
// is none. A tool killed by a signal did run: its output is read as it is.
ToolOutcome tool_outcome(const Result<platform::ProcessResult>& run);

SignalReading read_disk_encryption(const ToolOutcome& fdesetup_status);
SignalReading read_firewall(const ToolOutcome& global_state);
SignalReading read_antivirus();
// `today` is today's UTC date as days since 1970-01-01.
SignalReading read_os_patch(const ToolOutcome& last_successful_date, std::int64_t today);
SignalReading read_screen_lock(const ToolOutcome& screen_lock_status);

}  // namespace tandrel::managed
