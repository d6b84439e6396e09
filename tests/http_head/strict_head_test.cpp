// Where a request head ends and which heads are refused, whether the bytes
// come at once or one at a time.
#include "http_head/strict_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::http_head {
namespace {

using State = StrictHeadReader::State;

// size stays 0 unless the head is complete, so refused and incomplete outcomes compare on state
// and status alone.
struct Outcome {
  State state;
  int status = 0;
  std::size_t size = 0;
};

// Feeds `text` at once, or a byte at a time, as a dripping client would.
Outcome read_head(const std::string& text, bool drip, std::size_t max_head = 256) {
  // The 256-byte default cap is what makes the 300-byte value in "past the cap" end in 431 rather
  // than 400.
  StrictHeadReader reader(max_head);
  if (drip) {
    // Each call passes the whole prefix so far, one byte longer than the last, not just the new
    // byte. The loop stops once the reader leaves incomplete, so bytes after the head's end are
    // never offered.
    for (std::size_t n = 1; n <= text.size() && reader.state() == State::incomplete; ++n) {
      reader.read(std::string_view(text).substr(0, n));
    }
  } else {
    reader.read(text);
  }
  // size() is asked only of a complete head.
  return {reader.state(), reader.refusal_status(),
          reader.state() == State::complete ? reader.size() : 0};
}

TEST(StrictHeadReader, EndsHeadsAtTheBlankLineAndRefusesAmbiguousOnes) {
  const std::string line = "POST /api/checkin HTTP/1.1\r\n";
  struct Case {
    const char* name;
    std::string text;
    State state;
    int status;
    std::size_t size;  // of a complete head
  };
  // size counts through the blank line but not the "{}" after it. In "CRLF", 28 bytes of request
  // line, 9 of Host, 19 of Content-Length and 2 of blank line give 58. Bare LF is taken as a line
  // end, but a bare CR, folding, a space before the colon, a NUL, a control character, a missing
  // colon or name, or a leading blank line all give 400.
  const std::vector<Case> cases = {
      {"CRLF", line + "Host: x\r\nContent-Length: 2\r\n\r\n{}", State::complete, 0, 58},
      {"bare LF", "GET / HTTP/1.1\nHost: x\n\n", State::complete, 0, 24},
      {"a bare LF last header line", line + "Content-Length: 2\n\r\n{}", State::complete, 0, 48},
      {"white space around a value", line + "A:  b \t\r\n\r\n", State::complete, 0, 39},
      {"not yet ended", line + "Host: x\r\n", State::incomplete, 0, 0},
      {"white space before a colon", line + "Content-Length : 2\r\n\r\n", State::refused, 400, 0},
      {"a folded line", line + "A: b\r\n c\r\n\r\n", State::refused, 400, 0},
      {"a NUL", line + std::string("A: \0\r\n\r\n", 8), State::refused, 400, 0},
      {"a bare CR", line + "A: b\rc\r\n\r\n", State::refused, 400, 0},
      {"no colon", line + "A b\r\n\r\n", State::refused, 400, 0},
      {"an empty name", line + ": b\r\n\r\n", State::refused, 400, 0},
      {"a control character in a value", line + "A: b\x01\r\n\r\n", State::refused, 400, 0},
      {"no request line", "\r\nHost: x\r\n\r\n", State::refused, 400, 0},
      {"past the cap", line + "A: " + std::string(300, 'b'), State::refused, 431, 0},
  };
  for (const auto& c : cases) {
    // Each case must come out the same whether fed at once or dripped, so the reader's result
    // cannot depend on where reads split.
    for (const bool drip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (drip ? ", dripped" : ", at once"));
      const Outcome got = read_head(c.text, drip);
      EXPECT_EQ(got.state, c.state);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.size, c.size);
    }
  }
}

// What httplib is handed: every line ending in CRLF, values as read, and
// a field left out on request.
TEST(StrictHeadReader, HandsTheHeadOnWithCrlfEverywhere) {
  StrictHeadReader reader(1024);
  ASSERT_EQ(
      reader.read("POST /x HTTP/1.1\nHost: x\nExpect:  100-continue\nContent-Length: 2\n\n{}"),
      State::complete);
  EXPECT_EQ(reader.method(), "POST");
  // Lookup ignores case, since "expect" finds "Expect", but needs the whole name, since "expec"
  // finds nothing. The value comes back without the extra space read before it.
  ASSERT_TRUE(reader.field("expect"));
  EXPECT_EQ(*reader.field("expect"), "100-continue");
  EXPECT_FALSE(reader.field("expec"));
  EXPECT_EQ(reader.request_line(), "POST /x HTTP/1.1");
  ASSERT_EQ(reader.fields().size(), 3u);
  EXPECT_EQ(reader.fields()[2].name, "Content-Length");
  EXPECT_EQ(reader.fields()[2].value, "2");
  // The canonical head rebuilds every line with one space after the colon and CRLF endings,
  // whatever endings arrived. It stops at the blank line, dropping the "{}" body.
  EXPECT_EQ(reader.canonical(),
            "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  // A name passed to canonical() drops that field, matched regardless of case.
  EXPECT_EQ(reader.canonical("EXPECT"), "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(reader.as_request().get_header_value("content-length"), "2");
}

}  // namespace
}  // namespace tandrel::http_head
