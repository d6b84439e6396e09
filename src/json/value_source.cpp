// The reader of an already parsed value: the same pull interface as the text
// reader, walking a generic value. Messages carry no position; a value holds
// each key once, so a repeated key cannot be met here.

#include <fmt/format.h>

#include "json/source.hpp"

namespace tandrel::json {

// cur_ points at the value the next read takes. Each successful read, skip or container step sets
// it to null, so reading twice without moving on fails with "no value".
ValueSource::ValueSource(const Value& root) : cur_(&root) {}

bool ValueSource::fail(std::string_view message) {
  // Only the first message is kept; later failures just return false.
  if (failed_) return false;
  failed_ = true;
  error_ = std::string(message);
  return false;
}

JsonError ValueSource::take_error() {
  JsonError e{std::move(error_)};
  error_.clear();
  return e;
}

void ValueSource::rewind(const Mark& m) {
  cur_ = m.cur;
  // Frames pushed since the mark are dropped, and cur_ returns to the value that was next.
  frames_.resize(m.frames);
  failed_ = false;
  error_.clear();
}

bool ValueSource::peek_kind(Kind& kind) {
  if (!cur_) return fail("no value");
  switch (cur_->type()) {
    case Value::value_t::null:
      kind = Kind::Null;
      return true;
    case Value::value_t::boolean:
      kind = Kind::Bool;
      return true;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      kind = Kind::Number;
      return true;
    case Value::value_t::string:
      kind = Kind::String;
      return true;
    case Value::value_t::array:
      kind = Kind::Array;
      return true;
    case Value::value_t::object:
      kind = Kind::Object;
      return true;
    // Binary and discarded values are reported as Other without failing; refusing them is left to
    // the caller.
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  kind = Kind::Other;
  return true;
}

bool ValueSource::read_null() {
  if (!cur_ || !cur_->is_null()) return invalid_type("unit");
  cur_ = nullptr;
  return true;
}

bool ValueSource::read_bool(bool& value) {
  const auto* b = cur_ ? cur_->get_ptr<const Value::boolean_t*>() : nullptr;
  if (!b) return invalid_type("a boolean");
  value = *b;
  cur_ = nullptr;
  return true;
}

bool ValueSource::read_number(Number& value) {
  if (!cur_) return fail("no value");
  // Unsigned storage is tried first. A signed value that is not negative is also reported as
  // PosInt, so 5 reads the same whichever way the value stores it.
  if (const auto* u = cur_->get_ptr<const Value::number_unsigned_t*>()) {
    value.type = Number::Type::PosInt;
    value.pos = *u;
  } else if (const auto* i = cur_->get_ptr<const Value::number_integer_t*>()) {
    if (*i >= 0) {
      value.type = Number::Type::PosInt;
      value.pos = static_cast<std::uint64_t>(*i);
    } else {
      value.type = Number::Type::NegInt;
      value.neg = *i;
    }
  } else if (const auto* f = cur_->get_ptr<const Value::number_float_t*>()) {
    value.type = Number::Type::Float;
    value.real = *f;
  } else {
    return invalid_type("a number");
  }
  cur_ = nullptr;
  return true;
}

bool ValueSource::read_string(std::string& value) {
  const auto* s = cur_ ? cur_->get_ptr<const Value::string_t*>() : nullptr;
  if (!s) return invalid_type("a string");
  value = *s;
  cur_ = nullptr;
  return true;
}

bool ValueSource::begin_array() {
  const auto* items = cur_ ? cur_->get_ptr<const Value::array_t*>() : nullptr;
  if (!items) return invalid_type("a sequence");
  // A frame holds either items for an array or members for an object. The other pointer stays
  // null, which the step functions check.
  frames_.push_back(Frame{items, nullptr, 0, {}});
  cur_ = nullptr;
  return true;
}

bool ValueSource::has_next_element(bool& has) {
  if (frames_.empty()) return fail("no array");
  Frame& f = frames_.back();
  if (!f.items) return fail("no array");
  has = f.index < f.items->size();
  // cur_ points at the element and index moves on; after the last element cur_ is null.
  cur_ = has ? &(*f.items)[f.index++] : nullptr;
  return true;
}

bool ValueSource::end_array() {
  if (frames_.empty()) return fail("no array");
  frames_.pop_back();
  cur_ = nullptr;
  return true;
}

bool ValueSource::end_fixed_array() {
  if (frames_.empty()) return fail("no array");
  const Frame& f = frames_.back();
  const std::size_t size = f.items ? f.items->size() : 0;
  if (f.index < size) {
    // Fails when elements remain. N is the array's full size, so [1, 2, 3] read as a pair reports
    // 3.
    return fail(fmt::format("invalid length {}, expected fewer elements in array", size));
  }
  return end_array();
}

bool ValueSource::begin_object() {
  const auto* members = cur_ ? cur_->get_ptr<const Value::object_t*>() : nullptr;
  if (!members) return invalid_type("a map");
  frames_.push_back(Frame{nullptr, members, 0, members->begin()});
  cur_ = nullptr;
  return true;
}

bool ValueSource::next_key(bool& has, std::string_view& key) {
  if (frames_.empty()) return fail("no object");
  Frame& f = frames_.back();
  if (!f.members) return fail("no object");
  has = f.it != f.members->end();
  if (has) {
    // The key view refers to the key stored in the value, not to a scratch buffer, and follows the
    // object's own iteration order.
    key = f.it->first;
    cur_ = &f.it->second;
    ++f.it;
  } else {
    cur_ = nullptr;
  }
  return true;
}

bool ValueSource::end_object() {
  if (frames_.empty()) return fail("no object");
  frames_.pop_back();
  cur_ = nullptr;
  return true;
}

bool ValueSource::skip_value() {
  // The value is already parsed as a whole, so skipping only moves past it without checks.
  cur_ = nullptr;
  return true;
}

bool ValueSource::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  if (!cur_) return fail("no value");
  const auto match = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names)));
  };
  if (const auto* s = cur_->get_ptr<const Value::string_t*>()) {
    if (!match(*s)) return false;
    cur_ = nullptr;
    return true;
  }
  if (const auto* o = cur_->get_ptr<const Value::object_t*>()) {
    // The object form needs exactly one key. Both {} and two-key objects are refused before any
    // name is matched.
    if (o->size() != 1) return fail("invalid value: map, expected map with a single key");
    const auto& [name, unit] = *o->begin();
    if (!match(name)) return false;
    if (!unit.is_null()) {
      return fail(fmt::format("invalid type: {}, expected unit", describe_value(unit)));
    }
    cur_ = nullptr;
    return true;
  }
  return invalid_type("string or map");
}

bool ValueSource::invalid_type(std::string_view expected) {
  if (!cur_) return fail("no value");
  // Nothing is consumed. describe_value names what was found, and the reader stays on that value.
  return fail(fmt::format("invalid type: {}, expected {}", describe_value(*cur_), expected));
}

}  // namespace tandrel::json
