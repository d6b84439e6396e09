#pragma once
// The two "sources" that the typed decoders run over: JSON text (with byte
// positions, duplicate keys visible, syntax checked as it is read) and an
// already parsed generic value. Both offer the same pull interface, so each
// decoder is written once as a template over the source.
//
// Every operation returns false on failure and leaves the first error in the
// source; decoders stop at the first false. Nothing here throws.
//
// Usage pattern: peek_kind() tells what the next value is; then exactly one
// of read_null/read_bool/read_number/read_string, begin_array/begin_object,
// skip_value, read_variant or invalid_type consumes it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tandrel::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Other };

// A JSON number as the reader classifies it: a whole number without sign,
// a negative whole number, or anything with a fraction, an exponent, too
// many digits for 64 bits, or written "-0".
struct Number {
  enum class Type : std::uint8_t { PosInt, NegInt, Float };
  Type type = Type::PosInt;
  std::uint64_t pos = 0;
  std::int64_t neg = 0;
  double real = 0.0;
};

// "integer `5`", "floating point `1.5`"
std::string describe_number(const Number& n);
// "string \"a\\tb\"": the text in double quotes with debug escapes.
std::string describe_string(std::string_view s);
// "`a` or `b`" / "one of `a`, `b`, `c`"
std::string expected_variants(std::span<const std::string_view> names);

// Nesting of arrays and objects is refused once it reaches this depth.
inline constexpr int kMaxDepth = 128;

class TextSource {
 public:
  explicit TextSource(std::string_view text);

  bool peek_kind(Kind& kind);
  bool read_null();
  bool read_bool(bool& value);
  bool read_number(Number& value);
  bool read_string(std::string& value);

  bool begin_array();
  // After begin_array: whether another element follows (consumes the comma).
  bool has_next_element(bool& has);
  // Closes an array whose has_next_element said no.
  bool end_array();
  // Closes an array after a fixed number of elements were read; anything
  // more is refused ("trailing characters" / "trailing comma").
  bool end_fixed_array();

  bool begin_object();
  // After begin_object: the next key, if any. The view stays valid until the
  // next read from this source.
  bool next_key(bool& has, std::string_view& key);
  // Between a key and its value.
  bool member_value();
  // Closes an object whose next_key said no.
  bool end_object();

  // Skips one well-formed value (bounded nesting); its numbers are checked
  // for syntax only, as they are never used.
  bool skip_value();
  // Skips one value that is taken whole: its numbers must also fit a double.
  bool check_value();

  // Reads an enumeration given as a name or as a one-key object whose value
  // is null; index receives the position of the name in names.
  bool read_variant(std::span<const std::string_view> names, std::size_t& index);

  // Refuses the next value: "invalid type: {found}, expected {expected}".
  bool invalid_type(std::string_view expected);
  // Refuses with a message at the current position.
  bool fail(std::string_view message);
  // Refuses an element of a sequence with a message that has no position of
  // its own: it is placed where the enclosing sequence ends.
  bool fail_in_sequence(std::string_view message);

  // Only whitespace may remain.
  bool finish();

  struct Mark {
    std::size_t offset;
    int depth;
    bool first;
  };
  Mark mark() const;
  // Goes back to a mark and forgets any error met since.
  void rewind(const Mark& m);

  bool failed() const { return failed_; }
  JsonError take_error();

 private:
  void skip_ws() {
    while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) ++cur_;
  }
  bool fail_at(std::size_t offset, std::string_view message);
  bool fail_here(std::string_view message);
  bool fail_peek(std::string_view message);
  bool parse_ident(std::string_view ident);
  bool skip(bool numbers_in_range);
  bool scan_number(Number* value);
  bool scan_string(std::string* out, std::string_view* view);
  bool scan_escape(std::string& buf);
  bool scan_hex4(std::uint32_t& cp);
  bool open(unsigned char bracket);
  void close();

  const unsigned char* begin_;
  const unsigned char* cur_;
  const unsigned char* end_;
  int depth_ = 0;
  bool first_ = false;
  bool failed_ = false;
  std::string error_;
  std::string scratch_;
};

class ValueSource {
 public:
  explicit ValueSource(const Value& root);

  bool peek_kind(Kind& kind);
  bool read_null();
  bool read_bool(bool& value);
  bool read_number(Number& value);
  bool read_string(std::string& value);

  bool begin_array();
  bool has_next_element(bool& has);
  bool end_array();
  // Elements left over: "invalid length N, expected fewer elements in array".
  bool end_fixed_array();

  bool begin_object();
  bool next_key(bool& has, std::string_view& key);
  bool member_value() { return true; }
  bool end_object();

  bool skip_value();
  bool check_value() { return skip_value(); }
  bool read_variant(std::span<const std::string_view> names, std::size_t& index);
  bool invalid_type(std::string_view expected);
  bool fail(std::string_view message);
  bool fail_in_sequence(std::string_view message) { return fail(message); }
  bool finish() { return !failed_; }

  struct Mark {
    const Value* cur;
    std::size_t frames;
  };
  Mark mark() const { return {cur_, frames_.size()}; }
  void rewind(const Mark& m);

  bool failed() const { return failed_; }
  JsonError take_error();

 private:
  struct Frame {
    const Value::array_t* items;
    const Value::object_t* members;
    std::size_t index;
    Value::object_t::const_iterator it;
  };
  const Value* cur_;
  std::vector<Frame> frames_;
  bool failed_ = false;
  std::string error_;
};

// The scalar held by v, or T{} when v holds another type (never throws).
template <class T>
T scalar(const Value& v) {
  const T* p = v.get_ptr<const T*>();
  return p ? *p : T{};
}

// What the reader found, in the words of the "invalid type" messages.
std::string describe_value(const Value& v);

}  // namespace tandrel::json
