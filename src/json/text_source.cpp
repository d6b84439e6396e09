// The reader of JSON text: a pull parser over UTF-8 bytes with byte
// positions. Error positions follow two rules: an error found after
// consuming something is placed after what was consumed; an error about the
// byte ahead ("peek" errors: unexpected or missing bytes) is placed on that
// byte, so its column is the byte's 1-based column; at the end of the text
// both are the text's length.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/source.hpp"

namespace tandrel::json {

namespace {

// Marks the bytes a string can hold without further checks: printable ASCII from space up to 0x7F,
// except the quote and the backslash. Control bytes, quote, backslash and every byte of 0x80 and
// above leave the fast loop in scan_string to be handled on their own.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// For a number that does not fit a double: whether it is too large (rather
// than too small). Decides from the place of its first non-zero digit.
bool too_large(std::string_view text) {
  // Digits are counted with the dot removed: index is a digit's place among all digits, and
  // int_digits is the count before the dot. The decimal exponent of the leading non-zero digit is
  // int_digits - first_nonzero - 1 + exp. For "1e400" that is 1 - 0 - 1 + 400 = 400, so it is too
  // large. For "0.001e-400" it is 1 - 3 - 1 - 400 = -403, so it is too small.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long int_digits = 0;
  long first_nonzero = -1;
  long index = 0;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (!in_fraction) ++int_digits;
    if (c != '0' && first_nonzero < 0) first_nonzero = index;
    ++index;
  }
  long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    // Clamped at a billion so that a very long exponent cannot overflow long.
    for (; i < text.size(); ++i) exp = std::min(exp * 10 + (text[i] - '0'), 1000000000L);
    if (neg) exp = -exp;
  }
  // Every digit is zero, so the value is zero, which is never too large.
  if (first_nonzero < 0) return false;
  return int_digits - first_nonzero - 1 + exp > 0;
}

}  // namespace

TextSource::TextSource(std::string_view text) {
  // A null data pointer is replaced by an empty literal, so begin_ is never null.
  const char* data = text.data() ? text.data() : "";
  begin_ = reinterpret_cast<const unsigned char*>(data);
  cur_ = begin_;
  end_ = begin_ + text.size();
}

// ---- errors ----

bool TextSource::fail_at(std::size_t offset, std::string_view message) {
  // Only the first error is kept. Later failures return false without touching error_, so a
  // decoder unwinding after an error cannot overwrite its message.
  if (failed_) return false;
  failed_ = true;
  const auto* p = begin_ + offset;
  const auto line = 1 + std::count(begin_, p, '\n');
  const auto* line_start = p;
  while (line_start > begin_ && line_start[-1] != '\n') --line_start;
  // The line is one plus the newlines before the offset. The column is the number of bytes between
  // the line's start and the offset, so offset 3 on the first line gives column 3.
  error_ = fmt::format("{} at line {} column {}", message, line, p - line_start);
  return false;
}

bool TextSource::fail_here(std::string_view message) {
  return fail_at(static_cast<std::size_t>(cur_ - begin_), message);
}

bool TextSource::fail_peek(std::string_view message) {
  const auto offset = static_cast<std::size_t>(cur_ - begin_);
  const auto size = static_cast<std::size_t>(end_ - begin_);
  // Points one past the byte ahead, so the column is that byte's 1-based column. It is clamped to
  // the text's length so an error at the end never points past it. With cur_ on the first byte,
  // offset 1 gives column 1.
  return fail_at(std::min(offset + 1, size), message);
}

bool TextSource::fail(std::string_view message) {
  return fail_here(message);
}

bool TextSource::fail_in_sequence(std::string_view message) {
  // Where the enclosing sequence's end is looked for after a failed element.
  skip_ws();
  // A closing bracket, or a comma plus the whitespace after it, is consumed first, so the error
  // lands just past it.
  if (cur_ < end_ && *cur_ == ']') {
    ++cur_;
  } else if (cur_ < end_ && *cur_ == ',') {
    ++cur_;
    skip_ws();
  }
  return fail_here(message);
}

JsonError TextSource::take_error() {
  // Moves the message out and leaves error_ empty. failed_ stays set, so later operations keep
  // refusing until rewind.
  JsonError e{std::move(error_)};
  error_.clear();
  return e;
}

TextSource::Mark TextSource::mark() const {
  return {static_cast<std::size_t>(cur_ - begin_), depth_, first_};
}

// cur_, depth_ and first_ are the whole parse state, so restoring them and clearing the error lets
// a decoder try another reading of the same value.
void TextSource::rewind(const Mark& m) {
  cur_ = begin_ + m.offset;
  depth_ = m.depth;
  first_ = m.first;
  failed_ = false;
  error_.clear();
}

bool TextSource::finish() {
  if (failed_) return false;
  skip_ws();
  if (cur_ != end_) return fail_peek("trailing characters");
  return true;
}

// ---- scalars ----

bool TextSource::peek_kind(Kind& kind) {
  // Looks at one byte without consuming it. A 't' or 'f' is reported as Bool even if the word is
  // misspelled; the read that follows refuses it.
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a value");
  switch (*cur_) {
    case 'n':
      kind = Kind::Null;
      return true;
    case 't':
    case 'f':
      kind = Kind::Bool;
      return true;
    case '"':
      kind = Kind::String;
      return true;
    case '[':
      kind = Kind::Array;
      return true;
    case '{':
      kind = Kind::Object;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      kind = Kind::Number;
      return true;
    default:
      return fail_peek("expected value");
  }
}

bool TextSource::parse_ident(std::string_view ident) {
  for (char c : ident) {
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    // The pointer moves past a mismatching byte before failing, so "nul!" is reported after the
    // '!'.
    if (*cur_++ != static_cast<unsigned char>(c)) return fail_here("expected ident");
  }
  return true;
}

bool TextSource::read_null() {
  skip_ws();
  if (cur_ == end_ || *cur_ != 'n') return fail_peek("expected value");
  return parse_ident("null");
}

bool TextSource::read_bool(bool& value) {
  skip_ws();
  if (cur_ < end_ && *cur_ == 't') {
    value = true;
    return parse_ident("true");
  }
  if (cur_ < end_ && *cur_ == 'f') {
    value = false;
    return parse_ident("false");
  }
  return fail_peek("expected value");
}

bool TextSource::read_number(Number& value) {
  skip_ws();
  return scan_number(&value);
}

// Checks the number's syntax and, when value is given, its value: whole
// numbers that fit 64 bits stay whole; "-0", fractions, exponents and larger
// numbers become doubles (refused when beyond the double range).
bool TextSource::scan_number(Number* value) {
  // start is kept because from_chars reparses the whole text, sign included, whenever the value is
  // not kept whole.
  const unsigned char* start = cur_;
  bool neg = false;
  if (cur_ < end_ && *cur_ == '-') {
    neg = true;
    ++cur_;
  }
  if (cur_ == end_) return fail_here("EOF while parsing a value");
  std::uint64_t whole = 0;
  bool overflow = false;
  if (*cur_ == '0') {
    ++cur_;
    // A leading zero may not be followed by another digit, so "01" is refused on the '1'.
    if (cur_ < end_ && is_digit(*cur_)) return fail_peek("invalid number");
  } else if (is_digit(*cur_)) {
    while (cur_ < end_ && is_digit(*cur_)) {
      const unsigned d = *cur_ - '0';
      // Once another digit would pass UINT64_MAX, whole stops growing and the number is later read
      // as a double. Digits are still consumed to find its end. For "18446744073709551616" the
      // last digit sets overflow, while "18446744073709551615" still fits.
      if (whole > (UINT64_MAX - d) / 10) {
        overflow = true;
      } else {
        whole = whole * 10 + d;
      }
      ++cur_;
    }
  } else {
    return fail_peek("invalid number");
  }
  bool real = false;
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*cur_)) return fail_peek("invalid number");
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    real = true;
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*cur_)) return fail_peek("invalid number");
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    real = true;
  }
  // Without a destination only the syntax is checked, so skip_value accepts numbers of any size.
  if (!value) return true;
  if (!real && !overflow) {
    if (!neg) {
      value->type = Number::Type::PosInt;
      value->pos = whole;
      return true;
    }
    // A negative whole number fits int64 when its magnitude is at most 2^63. Exactly 2^63 is
    // INT64_MIN, which negating an int64 cannot produce. A magnitude of zero, as in "-0", falls
    // through and becomes -0.0.
    if (whole != 0 && whole <= 9223372036854775808ULL) {
      value->type = Number::Type::NegInt;
      value->neg = whole == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(whole);
      return true;
    }
  }
  const auto* first = reinterpret_cast<const char*>(start);
  const auto* last = reinterpret_cast<const char*>(cur_);
  double d = 0.0;
  const auto r = std::from_chars(first, last, d);
  // from_chars leaves d unchanged when the result is out of range, so too_large is used to tell
  // overflow from underflow. Overflow is refused. Underflow becomes a zero that keeps the sign, so
  // "1e-400" gives 0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(std::string_view(first, static_cast<std::size_t>(last - first)))) {
      return fail_here("number out of range");
    }
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return fail_here("invalid number");
  }
  // Any non-finite result is refused as out of range, so a Float never holds infinity or NaN.
  if (!std::isfinite(d)) return fail_here("number out of range");
  value->type = Number::Type::Float;
  value->real = d;
  return true;
}

bool TextSource::read_string(std::string& value) {
  skip_ws();
  if (cur_ == end_ || *cur_ != '"') return fail_peek("expected value");
  return scan_string(&value, nullptr);
}

bool TextSource::scan_hex4(std::uint32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    const int h = text::hex_value(static_cast<char>(*cur_++));
    if (h < 0) return fail_here("invalid escape");
    cp = cp * 16 + static_cast<std::uint32_t>(h);
  }
  return true;
}

bool TextSource::scan_escape(std::string& buf) {
  // cur_ is just after the backslash.
  if (cur_ == end_) return fail_here("EOF while parsing a string");
  switch (*cur_++) {
    case '"':
      buf += '"';
      return true;
    case '\\':
      buf += '\\';
      return true;
    case '/':
      buf += '/';
      return true;
    case 'b':
      buf += '\b';
      return true;
    case 'f':
      buf += '\f';
      return true;
    case 'n':
      buf += '\n';
      return true;
    case 'r':
      buf += '\r';
      return true;
    case 't':
      buf += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  std::uint32_t cp = 0;
  if (!scan_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    if (*cur_ != '\\') return fail_peek("unexpected end of hex escape");
    ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    if (*cur_ != 'u') return fail_peek("unexpected end of hex escape");
    ++cur_;
    std::uint32_t low = 0;
    if (!scan_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Joins the pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  utf8::append(buf, cp);
  return true;
}

// Reads the string at cur_ (its opening quote). With `out`, the text goes
// there; with `view`, it is returned as a view into the input when it holds
// no escapes, else into the scratch buffer.
bool TextSource::scan_string(std::string* out, std::string_view* view) {
  ++cur_;
  // Without out, the text goes to scratch_, which the next string read into scratch_ overwrites.
  // This is why a key view lasts only until the next read.
  std::string& buf = out ? *out : scratch_;
  buf.clear();
  bool copied = false;
  // run marks the start of the bytes not yet copied; each escape flushes them into buf.
  const unsigned char* run = cur_;
  for (;;) {
    while (cur_ < end_ && kPlain[*cur_]) ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    const unsigned char c = *cur_;
    if (c == '"') {
      // No escape was met, so the view points straight into the input and nothing is copied.
      if (view && !copied) {
        *view = std::string_view(reinterpret_cast<const char*>(run),
                                 static_cast<std::size_t>(cur_ - run));
      } else {
        buf.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur_ - run));
        // After an escape, the view points into buf, which holds the copied runs and the decoded
        // escapes.
        if (view) *view = buf;
      }
      ++cur_;
      return true;
    }
    if (c == '\\') {
      buf.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur_ - run));
      copied = true;
      ++cur_;
      if (!scan_escape(buf)) return false;
      run = cur_;
      continue;
    }
    if (c < 0x20) {
      // The control byte is consumed first, so the error is placed after it.
      ++cur_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    std::size_t bad = 0;
    // Bytes of 0x80 and above are checked as one UTF-8 sequence. On failure, cur_ moves past the
    // bad bytes counted in bad before the error is reported.
    const std::size_t len = utf8::sequence(cur_, end_, bad);
    if (len == 0) {
      cur_ += bad;
      return fail_here("invalid unicode code point");
    }
    cur_ += len;
  }
}

// ---- containers ----

bool TextSource::open(unsigned char bracket) {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a value");
  if (*cur_ != bracket) return fail_peek("expected value");
  // depth_ is raised before the test, so with kMaxDepth at 128, 127 nested brackets are accepted
  // and the 128th is refused. The bracket is not consumed, so the error sits on it.
  if (++depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++cur_;
  // One first_ flag serves every nesting level. It stays true only until the first element or key
  // of the container just opened.
  first_ = true;
  return true;
}

// The closed container was an element of the enclosing one, so the enclosing container now needs a
// comma before its next element.
void TextSource::close() {
  ++cur_;
  --depth_;
  first_ = false;
}

bool TextSource::begin_array() {
  return open('[');
}

bool TextSource::has_next_element(bool& has) {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a list");
  // The closing bracket is left for end_array to consume.
  if (*cur_ == ']') {
    has = false;
    return true;
  }
  if (first_) {
    first_ = false;
  } else {
    if (*cur_ != ',') return fail_peek("expected `,` or `]`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) return fail_peek("EOF while parsing a value");
    // A comma directly followed by ']' is a trailing comma and is refused on the bracket.
    if (*cur_ == ']') return fail_peek("trailing comma");
  }
  has = true;
  return true;
}

bool TextSource::end_array() {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a list");
  if (*cur_ != ']') return fail_peek("expected `,` or `]`");
  close();
  return true;
}

bool TextSource::end_fixed_array() {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a list");
  if (*cur_ == ']') {
    close();
    return true;
  }
  // Content remains after the expected count. A comma followed by ']' is reported as a trailing
  // comma, anything else as trailing characters, both on the byte ahead.
  if (*cur_ == ',') {
    ++cur_;
    skip_ws();
    if (cur_ < end_ && *cur_ == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

bool TextSource::begin_object() {
  return open('{');
}

bool TextSource::next_key(bool& has, std::string_view& key) {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing an object");
  if (*cur_ == '}') {
    has = false;
    return true;
  }
  if (first_) {
    first_ = false;
  } else {
    if (*cur_ != ',') return fail_peek("expected `,` or `}`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) return fail_peek("EOF while parsing a value");
    if (*cur_ == '}') return fail_peek("trailing comma");
  }
  // A key must start right after the comma or brace. Every key reaches the decoder in text order,
  // repeats included.
  if (*cur_ != '"') return fail_peek("key must be a string");
  has = true;
  return scan_string(nullptr, &key);
}

bool TextSource::member_value() {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing an object");
  if (*cur_ != ':') return fail_peek("expected `:`");
  ++cur_;
  return true;
}

bool TextSource::end_object() {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing an object");
  if (*cur_ != '}') return fail_peek("expected `,` or `}`");
  close();
  return true;
}

// Nesting is bounded by the depth limit in open, so this recursion is bounded too.
bool TextSource::skip(bool numbers_in_range) {
  Kind kind{};
  if (!peek_kind(kind)) return false;
  switch (kind) {
    case Kind::Null:
      return read_null();
    case Kind::Bool: {
      bool b = false;
      return read_bool(b);
    }
    case Kind::Number:
      // With numbers_in_range a Number is filled, so out-of-range numbers are refused.
      if (numbers_in_range) {
        Number n;
        return scan_number(&n);
      }
      return scan_number(nullptr);
    case Kind::String: {
      std::string_view ignored;
      return scan_string(nullptr, &ignored);
    }
    case Kind::Array: {
      if (!begin_array()) return false;
      for (;;) {
        bool has = false;
        if (!has_next_element(has)) return false;
        if (!has) break;
        if (!skip(numbers_in_range)) return false;
      }
      return end_array();
    }
    case Kind::Object: {
      if (!begin_object()) return false;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!next_key(has, key)) return false;
        if (!has) break;
        if (!member_value() || !skip(numbers_in_range)) return false;
      }
      return end_object();
    }
    case Kind::Other:
      break;
  }
  return fail_peek("expected value");
}

bool TextSource::skip_value() {
  return skip(false);
}

bool TextSource::check_value() {
  return skip(true);
}

// ---- enumerations and refusals ----

bool TextSource::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a value");
  const auto match = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    return fail_here(
        fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names)));
  };
  // Two forms are accepted: a bare string, or an object with one key whose value is null, as {"b":
  // null}.
  if (*cur_ == '"') {
    std::string_view name;
    return scan_string(nullptr, &name) && match(name);
  }
  if (*cur_ != '{') return fail_peek("expected value");
  // The object form counts toward the nesting limit like any other object.
  if (!open('{')) return false;
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a value");
  if (*cur_ == '}') return fail_peek("expected value");
  if (*cur_ != '"') return fail_peek("key must be a string");
  std::string_view name;
  if (!scan_string(nullptr, &name) || !match(name) || !member_value()) return false;
  Kind kind{};
  if (!peek_kind(kind)) return false;
  // A member value that is not null is refused as "invalid type: ..., expected unit".
  if (kind != Kind::Null) return invalid_type("unit");
  if (!read_null()) return false;
  skip_ws();
  if (cur_ == end_) return fail_here("EOF while parsing an object");
  if (*cur_ != '}') return fail_here("expected value");
  close();
  return true;
}

bool TextSource::invalid_type(std::string_view expected) {
  skip_ws();
  if (cur_ == end_) return fail_peek("EOF while parsing a value");
  std::string found;
  // Scalars are consumed so their value can be named and the error placed after them. For '[' and
  // '{' nothing is consumed, and the error sits before the bracket.
  switch (*cur_) {
    case 'n':
      if (!read_null()) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b = false;
      if (!read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string s;
      if (!scan_string(&s, nullptr)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      // Numbers are read in full so the message can give their value, as "integer `5`".
      if (*cur_ != '-' && !is_digit(*cur_)) return fail_peek("expected value");
      Number n;
      if (!scan_number(&n)) return false;
      found = describe_number(n);
    }
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace tandrel::json
