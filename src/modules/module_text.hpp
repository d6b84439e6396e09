#pragma once
// Text helpers of the modules: the quoted form of a text used in error
// messages (it needs ICU's character classes) and how a child process
// ended. Trimming, the first word and lossy UTF-8 are core's text helpers
// and Unicode lower case is the platform layer's (where ICU is linked);
// they are named here too for the modules and the layers above them.

#include <string>
#include <string_view>

#include "core/text.hpp"
#include "platform/process_runner.hpp"
#include "platform/unicode_lower.hpp"

namespace tandrel::modules {

using text::first_word;
using text::lossy_utf8;
using text::trim_white_space;

using platform::lower_unicode;

// The text in double quotes with quotes, backslashes and unprintable
// characters escaped, e.g. "a\"b\n" or "x\u{200b}".
std::string quoted_literal(std::string_view text);

// How a finished child ended, for error messages: "exit status: 1",
// "signal: 9" or "timed out".
std::string exit_status_text(const platform::ProcessResult& result);

}  // namespace tandrel::modules
