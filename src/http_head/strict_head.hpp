#pragma once
// Reads a request head strictly, before httplib sees it. httplib is lenient
// where a proxy in front may be strict in another way: it skips a header
// line ending in a bare LF, trims white space before a colon, takes a line
// without one, and passes NUL and bare CR bytes on. Two readers that frame
// the same bytes differently are how requests get smuggled, so a head with
// any of those is refused (400). Lines may end in CRLF or a bare LF; the
// head read here is handed on with CRLF everywhere, so httplib ends it and
// each line exactly where this reader did.
//
// The head is kept once, where it was received: the reader holds no copy
// of it, only where its lines are, and reads its fields again from there
// when asked (a head of many short lines would otherwise cost more kept
// apart than it took to send).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace tandrel::http_head {

struct HeadField {
  std::string_view name;
  std::string_view value;  // without the white space around it
};

class StrictHeadReader {
 public:
  enum class State { incomplete, complete, refused };

  // `max_head`: the most bytes the head, its blank line included, may take.
  explicit StrictHeadReader(std::size_t max_head);

  // Reads on in `received`, everything the connection has sent so far (it
  // only ever grows between calls); looks at each byte once. What the head
  // is asked for later is read from these bytes, the last ones given:
  // they must stay as they are while the reader is asked.
  State read(std::string_view received);

  State state() const { return state_; }
  // Once refused: the status (400 or 431) and a line for the client.
  int refusal_status() const { return refusal_status_; }
  const std::string& refusal_reason() const { return refusal_reason_; }

  // Once complete: bytes the head took in `received`, its blank line
  // included (the body starts there). Views into `received`.
  std::size_t size() const { return size_; }
  std::string_view request_line() const;
  std::string_view method() const;
  std::vector<HeadField> fields() const;
  // The value of the first field named so (any case).
  std::optional<std::string_view> field(std::string_view name) const;
  // The head again, every line ending in CRLF, without the fields named
  // `leave_out` (any case).
  std::string canonical(std::string_view leave_out = {}) const;
  // Its method and fields, as httplib would have read them.
  httplib::Request as_request() const;

 private:
  void refuse(int status, std::string reason);
  // One line without its ending.
  void take_line(std::string_view line);
  // Calls `take(field)` for each field of a complete head, in order, until
  // it returns false.
  template <typename Take>
  void each_field(Take take) const;

  std::size_t max_head_;
  State state_ = State::incomplete;
  std::string_view received_;
  std::size_t line_start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t size_ = 0;
  std::size_t request_line_size_ = 0;  // 0: none yet
  std::size_t fields_at_ = 0;
  int refusal_status_ = 0;
  std::string refusal_reason_;
};

}  // namespace tandrel::http_head
