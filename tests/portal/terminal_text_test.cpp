// Device-sent text on the administrator's terminal: controls, invisible
// format characters and broken UTF-8 are shown by their code, whichever
// listing they reach it through.

#include "portal/admin/terminal_text.hpp"

#include <gtest/gtest.h>

#include "portal/admin/admin_reports.hpp"

namespace tandrel::portal {
namespace {

TEST(TerminalText, ControlsFormatCharactersAndBrokenUtf8AreShownByTheirCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, caf\xc3\xa9, \xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x98\x80", ""},
      {"\x1b[2J\x07\r\n\t", "\\u{1b}[2J\\u{7}\\u{d}\\u{a}\\u{9}"},
      {std::string("a\0b", 3), "a\\u{0}b"},
      {"\x7f", "\\u{7f}"},
      {"\xc2\x80 \xc2\x9b[31m \xc2\x9f", "\\u{80} \\u{9b}[31m \\u{9f}"},
      {"\xc2\xa0 \xc2\xad", "\xc2\xa0 \\u{ad}"},  // no-break space kept, soft hyphen not
      {"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d \xe2\x81\xa0 \xef\xbb\xbf",
       "\\u{200b}\\u{200c}\\u{200d} \\u{2060} \\u{feff}"},
      {"\xe2\x80\x8e\xe2\x80\x8f \xe2\x80\xaa\xe2\x80\xae \xe2\x81\xa6\xe2\x81\xa9",
       "\\u{200e}\\u{200f} \\u{202a}\\u{202e} \\u{2066}\\u{2069}"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u{2028}\\u{2029}"},
      {"\xf3\xa0\x80\x81 \xf3\xa0\x81\xbf", "\\u{e0001} \\u{e007f}"},  // tag characters
      {"\xe2\x80\x90 \xe2\x81\x9f \xe2\x81\xb0", ""},  // neighbours of the ranges are kept
      // Not UTF-8: a lone C1 byte, a cut sequence, an overlong ESC, a
      // surrogate, past U+10FFFF.
      {"\x9b[31m", "\\x9b[31m"},
      {"ab\xe2\x80", "ab\\xe2\\x80"},
      {"\xc0\x9b", "\\xc0\\x9b"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(terminal_safe(text), shown.empty() ? text : shown) << text;
  }
}

// U+009B (a terminal's CSI), U+202E (right-to-left override) and U+200B
// (zero width space), in a check-in and in a report.
const std::string kHostile =
    "td_\xc2\x9b"
    "2J\xe2\x80\xae"
    "cba\xe2\x80\x8b";
const std::string kShown = "td_\\u{9b}2J\\u{202e}cba\\u{200b}";

TEST(TerminalText, BothListingsShowHostileDeviceTextEscaped) {
  DeviceRow device;
  device.last = {kHostile, "acme", "0.1.0" + kHostile, "macos"};
  device.first_at = device.last_at = "2026-12-17T01:00:00Z";
  device.remote = "127.0.0.1";
  device.count = 1;
  device.keys = {"key" + kHostile};
  device.key_count = 1;
  EvidenceRow evidence;
  evidence.id = 1;
  evidence.received_at = "2026-12-17T01:00:00Z";
  evidence.remote = "127.0.0.1";
  evidence.pubkey = "key";
  evidence.payload = R"({"enrolment_id":")" + kHostile +
                     R"(","org_id":"acme","posture":[{"name":")" + kHostile +
                     R"(","status":"ok","read_at":"t"}]})";
  for (const std::string& listing : {devices_text({device}), evidence_text({evidence})}) {
    for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x80\x8b"}) {
      EXPECT_EQ(listing.find(raw), std::string::npos) << listing;
    }
    EXPECT_NE(listing.find(kShown), std::string::npos) << listing;
  }
}

}  // namespace
}  // namespace tandrel::portal
