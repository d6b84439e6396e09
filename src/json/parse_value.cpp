// Generic values read from text with our bounded reader.

#include "json/source.hpp"

namespace tandrel::json {

namespace {

// Recursion is bounded by the reader's nesting limit.
bool build(TextSource& s, Value& out) {
  // peek_kind only looks at the next value, so the matching reader below still consumes it whole.
  Kind kind{};
  if (!s.peek_kind(kind)) return false;
  switch (kind) {
    case Kind::Null:
      out = nullptr;
      return s.read_null();
    case Kind::Bool: {
      bool b = false;
      if (!s.read_bool(b)) return false;
      out = b;
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!s.read_number(n)) return false;
      switch (n.type) {
        case Number::Type::PosInt:
          // Non-negative integers are stored as unsigned and negative ones as signed, and
          // describe_value names both as "integer".
          out = static_cast<Value::number_unsigned_t>(n.pos);
          break;
        case Number::Type::NegInt:
          out = static_cast<Value::number_integer_t>(n.neg);
          break;
        case Number::Type::Float:
          // "-0" stays a floating-point -0.0 so typed reads still refuse it.
          out = static_cast<Value::number_float_t>(n.real);
          break;
      }
      return true;
    }
    case Kind::String: {
      std::string text;
      if (!s.read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case Kind::Array: {
      if (!s.begin_array()) return false;
      Value::array_t items;
      for (;;) {
        bool has = false;
        if (!s.has_next_element(has)) return false;
        if (!has) break;
        // The element is appended first and built in place, so nested arrays fill their own slots.
        items.emplace_back();
        if (!build(s, items.back())) return false;
      }
      out = std::move(items);
      return s.end_array();
    }
    case Kind::Object: {
      if (!s.begin_object()) return false;
      Value::object_t members;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!s.next_key(has, key)) return false;
        if (!has) break;
        // A repeated key: the later value wins.
        Value& slot = members[std::string(key)];
        // For a repeated key, members[key] returns the earlier value, so it is cleared first;
        // {"a":[1],"a":2} ends with a equal to 2.
        slot = Value();
        if (!s.member_value() || !build(s, slot)) return false;
      }
      out = std::move(members);
      return s.end_object();
    }
    case Kind::Other:
      break;
  }
  // Kind::Other ends here as an invalid-type error that expects a value.
  return s.invalid_type("a value");
}

}  // namespace

JsonResult<Value> parse_value(std::string_view text) {
  TextSource s(text);
  Value v;
  // finish refuses anything but whitespace after the value. On any failure, the reader's recorded
  // error, which carries its position, is returned.
  if (build(s, v) && s.finish()) return v;
  return unexpected<JsonError>(s.take_error());
}

}  // namespace tandrel::json
