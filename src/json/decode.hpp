#pragma once
// Building blocks of the typed decoders, as templates over a source
// (TextSource or ValueSource). Each returns false on the first error, which
// stays in the source.
//
// The record rules they implement: keys are matched exactly; unknown keys are
// skipped (also when repeated); a known key given twice is refused with
// "duplicate field `k`" as soon as it is met; after the object ends, the first
// missing required field in declaration order is refused with
// "missing field `k`"; the positional array form holds the fields in
// declaration order, trailing optional ones may be left out, surplus elements
// are refused.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/source.hpp"

namespace tandrel::json {

// Whether a record may also be given as a positional array. Records read
// from outside documents are objects only.
enum class RecordForm { ObjectOrArray, ObjectOnly };

struct RecordShape {
  std::string_view name;                   // "struct WallpaperConfig"
  std::span<const std::string_view> keys;  // fields in declaration order (at most 32)
  std::uint32_t required = 0;              // bit i: keys[i] must be given
  RecordForm form = RecordForm::ObjectOrArray;
  // The array form holds every field, optional ones too (module payloads,
  // whose array form was always written whole).
  bool whole_array = false;

  int find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }
  // Elements an array form must hold: up to the last required field.
  std::size_t min_elements() const {
    if (whole_array) return keys.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (required & (1u << i)) n = i + 1;
    return n;
  }
  std::string array_expectation() const {
    return fmt::format("{} with {} element{}", name, keys.size(), keys.size() == 1 ? "" : "s");
  }
};

// Reads a record; field(src, i) reads the value of field i (the source is
// positioned on it). Fields not given keep the values the caller set.
template <class Src, class Field>
bool read_record(Src& s, const RecordShape& shape, Field&& field) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind == Kind::Object) {
    if (!s.begin_object()) return false;
    std::uint32_t seen = 0;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!s.next_key(has, key)) return false;
      if (!has) break;
      const int i = shape.find(key);
      if (i < 0) {
        if (!s.member_value() || !s.skip_value()) return false;
        continue;
      }
      const std::uint32_t bit = 1u << i;
      if (seen & bit) return s.fail(fmt::format("duplicate field `{}`", shape.keys[i]));
      seen |= bit;
      if (!s.member_value() || !field(s, static_cast<std::size_t>(i))) return false;
    }
    if (!s.end_object()) return false;
    const std::uint32_t missing = shape.required & ~seen;
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
      if (missing & (1u << i)) return s.fail(fmt::format("missing field `{}`", shape.keys[i]));
    }
    return true;
  }
  if (kind == Kind::Array && shape.form == RecordForm::ObjectOrArray) {
    if (!s.begin_array()) return false;
    for (std::size_t i = 0; i < shape.keys.size(); ++i) {
      bool has = false;
      if (!s.has_next_element(has)) return false;
      if (!has) {
        if (!s.end_array()) return false;
        if (i < shape.min_elements()) {
          return s.fail(
              fmt::format("invalid length {}, expected {}", i, shape.array_expectation()));
        }
        return true;
      }
      if (!field(s, i)) return false;
    }
    return s.end_fixed_array();
  }
  return s.invalid_type(shape.name);
}

template <class Src>
bool read_string(Src& s, std::string& out) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind != Kind::String) return s.invalid_type("a string");
  return s.read_string(out);
}

// A text that may be absent: null (or a missing key) means absent.
template <class Src>
bool read_optional_string(Src& s, std::optional<std::string>& out) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind == Kind::Null) {
    out.reset();
    return s.read_null();
  }
  if (kind != Kind::String) return s.invalid_type("a string");
  out.emplace();
  return s.read_string(*out);
}

template <class Src>
bool read_bool(Src& s, bool& out) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind != Kind::Bool) return s.invalid_type("a boolean");
  return s.read_bool(out);
}

// An unsigned whole number of at most `max`: negative ones and ones above max
// are invalid values, fractions, exponents, "-0" and numbers beyond 64 bits
// are of the wrong type. type_name is "u64", "u32" or "u8".
template <class Src>
bool read_unsigned(Src& s, std::uint64_t max, std::string_view type_name, std::uint64_t& out) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind != Kind::Number) return s.invalid_type(type_name);
  Number n;
  if (!s.read_number(n)) return false;
  switch (n.type) {
    case Number::Type::PosInt:
      if (n.pos > max) {
        return s.fail(fmt::format("invalid value: {}, expected {}", describe_number(n), type_name));
      }
      out = n.pos;
      return true;
    case Number::Type::NegInt:
      return s.fail(fmt::format("invalid value: {}, expected {}", describe_number(n), type_name));
    case Number::Type::Float:
      break;
  }
  return s.fail(fmt::format("invalid type: {}, expected {}", describe_number(n), type_name));
}

template <class Src>
bool read_u64(Src& s, std::uint64_t& out) {
  return read_unsigned(s, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

template <class Src>
bool read_u32(Src& s, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(s, std::numeric_limits<std::uint32_t>::max(), "u32", v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

template <class Src>
bool read_u8(Src& s, std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(s, std::numeric_limits<std::uint8_t>::max(), "u8", v)) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

// A JSON array read element by element with item(src, element&).
template <class Src, class T, class Item>
bool read_list(Src& s, std::vector<T>& out, Item&& item) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind != Kind::Array) return s.invalid_type("a sequence");
  if (!s.begin_array()) return false;
  out.clear();
  for (;;) {
    bool has = false;
    if (!s.has_next_element(has)) return false;
    if (!has) break;
    out.emplace_back();
    if (!item(s, out.back())) return false;
  }
  return s.end_array();
}

template <class Src>
bool read_string_list(Src& s, std::vector<std::string>& out) {
  return read_list(s, out, [](Src& src, std::string& v) { return read_string(src, v); });
}

// A JSON object taken as a map: any key, each value read by
// entry(src, std::string key). A repeated key is handed over again (the
// caller decides; "later wins" is the usual choice).
template <class Src, class Entry>
bool read_map(Src& s, std::string_view expected, Entry&& entry) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind != Kind::Object) return s.invalid_type(expected);
  if (!s.begin_object()) return false;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!s.next_key(has, key)) return false;
    if (!has) break;
    std::string owned(key);
    if (!s.member_value() || !entry(s, std::move(owned))) return false;
  }
  return s.end_object();
}

// A section or field where null means absent.
template <class Src, class T, class Read>
bool read_nullable(Src& s, std::optional<T>& out, Read&& read) {
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  if (kind == Kind::Null) {
    out.reset();
    return s.read_null();
  }
  out.emplace();
  return read(s, *out);
}

// An enumeration: a name or a one-key object whose value is null.
template <class Src, class E>
bool read_enum(Src& s, std::span<const std::string_view> names, E& out) {
  std::size_t index = 0;
  if (!s.read_variant(names, index)) return false;
  out = static_cast<E>(index);
  return true;
}

// Runs a decoder over the whole of a text: only whitespace may follow.
template <class T, class Decode>
JsonResult<T> decode_text(std::string_view text, Decode&& decode) {
  TextSource s(text);
  T value{};
  if (decode(s, value) && s.finish()) return value;
  return unexpected<JsonError>(s.take_error());
}

template <class T, class Decode>
JsonResult<T> decode_value(const Value& v, Decode&& decode) {
  ValueSource s(v);
  T value{};
  if (decode(s, value)) return value;
  return unexpected<JsonError>(s.take_error());
}

}  // namespace tandrel::json
