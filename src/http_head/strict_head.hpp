#pragma once
// Reads a request head strictly, before httplib sees it. httplib is lenient
// where a proxy in front may be strict in another way: it skips a header
// line ending in a bare LF, trims white space before a colon, takes a line
// without one, and passes NUL and bare CR bytes on. Two readers that frame
// the same bytes differently are how requests get smuggled, so a head with
// any of those is refused (400). Lines may end in CRLF or a bare LF; the
// head read here is handed on with CRLF everywhere, so httplib ends it and
// each line exactly where this reader did.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace tandrel::http_head {

struct HeadField {
  std::string name;
  std::string value;  // without the white space around it
};

class StrictHeadReader {
 public:
  enum class State { incomplete, complete, refused };

  // `max_head`: the most bytes the head, its blank line included, may take.
  explicit StrictHeadReader(std::size_t max_head);

  // Reads on in `received`, everything the connection has sent so far (it
  // only ever grows between calls); looks at each byte once.
  State read(std::string_view received);

  State state() const { return state_; }
  // Once refused: the status (400 or 431) and a line for the client.
  int refusal_status() const { return refusal_status_; }
  const std::string& refusal_reason() const { return refusal_reason_; }

  // Once complete: bytes the head took in `received`, its blank line
  // included (the body starts there).
  std::size_t size() const { return size_; }
  const std::string& request_line() const { return request_line_; }
  std::string_view method() const;
  const std::vector<HeadField>& fields() const { return fields_; }
  // The value of the first field named so (any case), or nullptr.
  const std::string* field(std::string_view name) const;
  // The head again, every line ending in CRLF, without the fields named
  // `leave_out` (any case).
  std::string canonical(std::string_view leave_out = {}) const;
  // Its method and fields, as httplib would have read them.
  httplib::Request as_request() const;

 private:
  void refuse(int status, std::string reason);
  // One line without its ending.
  void take_line(std::string_view line);

  std::size_t max_head_;
  State state_ = State::incomplete;
  std::size_t line_start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t size_ = 0;
  std::string request_line_;
  std::vector<HeadField> fields_;
  int refusal_status_ = 0;
  std::string refusal_reason_;
};

}  // namespace tandrel::http_head
