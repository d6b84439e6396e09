#pragma once
// Text helpers shared by the network, app lifecycle and browser modules:
// Unicode-aware trimming and lower-casing, lossy UTF-8 decoding, the quoted form of
// a text used in error messages, and how a child process ended.

#include <string>
#include <string_view>

#include "platform/process_runner.hpp"

namespace tandrel::modules {

// Removes Unicode White_Space (not only ASCII blanks) from both ends.
std::string_view trim_white_space(std::string_view text);

// The first word: leading Unicode White_Space skipped, ending before the
// next White_Space character (or at the end). Empty when there is none.
std::string_view first_word(std::string_view text);

// Full Unicode lower-case mapping (invalid UTF-8 becomes U+FFFD first).
std::string lower_unicode(std::string_view text);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text in double quotes with quotes, backslashes and unprintable
// characters escaped, e.g. "a\"b\n" or "x\u{200b}".
std::string quoted_literal(std::string_view text);

// How a finished child ended, for error messages: "exit status: 1",
// "signal: 9" or "timed out".
std::string exit_status_text(const platform::ProcessResult& result);

}  // namespace tandrel::modules
