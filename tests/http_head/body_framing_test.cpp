// Which request heads may have their body read, decided before any of it
// is: only a body whose length is declared once, as digits, within the cap.
#include "http_head/body_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::http_head {
namespace {

// kCap is 1000, so a declared "1000" is read in full and "1001" is refused with 413.
TEST(BodyFraming, OnlyOneDeclaredLengthWithinTheCapIsRead) {
  constexpr std::size_t kCap = 1000;
  struct Case {
    const char* name;
    std::string method;
    httplib::Headers headers;
    int status;          // 0: the body may be read
    std::size_t length;  // when it may
  };
  // Refusals in the table: 411 for a missing length on POST or DELETE and for any chunked
  // transfer, even beside a length. 415 for any Content-Encoding, identity included. 400 for a
  // repeated length or one that is not plain digits, such as a sign, trailing text, an empty value
  // or the 19-digit value that still names 5. A GET with no headers may be read as zero bytes.
  const std::vector<Case> cases = {
      {"declared", "POST", {{"Content-Length", "120"}}, 0, 120},
      {"declared at the cap", "POST", {{"Content-Length", "1000"}}, 0, 1000},
      {"a GET without a body", "GET", {}, 0, 0},
      {"an empty POST", "POST", {{"Content-Length", "0"}}, 0, 0},
      {"over the cap", "POST", {{"Content-Length", "1001"}}, 413, 0},
      {"far over the cap", "PUT", {{"Content-Length", "999999999999999999"}}, 413, 0},
      {"no length", "POST", {}, 411, 0},
      {"no length on DELETE", "DELETE", {}, 411, 0},
      {"chunked", "POST", {{"Transfer-Encoding", "chunked"}}, 411, 0},
      {"chunked beside a length",
       "POST",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
       411,
       0},
      {"chunked on a GET", "GET", {{"Transfer-Encoding", "chunked"}}, 411, 0},
      {"gzip", "POST", {{"Content-Encoding", "gzip"}, {"Content-Length", "20"}}, 415, 0},
      {"identity encoding",
       "POST",
       {{"Content-Encoding", "identity"}, {"Content-Length", "2"}},
       415,
       0},
      {"two lengths", "POST", {{"Content-Length", "5"}, {"Content-Length", "5"}}, 400, 0},
      {"negative", "POST", {{"Content-Length", "-1"}}, 400, 0},
      {"signed", "POST", {{"Content-Length", "+5"}}, 400, 0},
      {"trailing text", "POST", {{"Content-Length", "5x"}}, 400, 0},
      {"empty", "POST", {{"Content-Length", ""}}, 400, 0},
      {"too many digits", "POST", {{"Content-Length", "0000000000000000005"}}, 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    req.method = c.method;
    req.headers = c.headers;
    // The result is a variant: the std::size_t length to read, or a BodyRefusal carrying the
    // status to answer with.
    const auto framing = check_body_framing(req, kCap);
    if (c.status == 0) {
      // ASSERT returns from the test before std::get could throw bad_variant_access on the other
      // alternative.
      ASSERT_TRUE(std::holds_alternative<std::size_t>(framing));
      EXPECT_EQ(std::get<std::size_t>(framing), c.length);
    } else {
      ASSERT_TRUE(std::holds_alternative<BodyRefusal>(framing));
      EXPECT_EQ(std::get<BodyRefusal>(framing).status, c.status);
    }
  }
}

}  // namespace
}  // namespace tandrel::http_head
