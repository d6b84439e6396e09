// String escaping, generic values and the error's JSON form.

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"

namespace tandrel::json {

namespace {

// Marks the bytes write_string may copy unchanged: 0x20 to 0x7F except the double quote and
// backslash. Control bytes below 0x20 and every byte from 0x80 up stay false, so they go through
// the escape path or the UTF-8 check.
constexpr std::array<bool, 256> make_verbatim_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
// Built at compile time, so the per-byte test in write_string is a single table lookup.
constexpr std::array<bool, 256> kVerbatim = make_verbatim_table();

// Appends compact JSON for a generic value and recurses into array items and object members. A
// discarded value is written as null, the same as a null one.
void dump_into(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      write_bool(out, scalar<Value::boolean_t>(v));
      return;
    case Value::value_t::number_unsigned:
      write_unsigned(out, scalar<Value::number_unsigned_t>(v));
      return;
    case Value::value_t::number_integer:
      // Signed integers go through fmt; unsigned ones use write_unsigned, so negative numbers keep
      // their minus sign.
      fmt::format_to(std::back_inserter(out), "{}", scalar<Value::number_integer_t>(v));
      return;
    case Value::value_t::number_float:
      // The generic value's own rendering (shortest digits, "null" when not
      // finite); a number alone cannot fail to render.
      out += v.dump();
      return;
    case Value::value_t::string:
      // A string value whose pointer comes back null writes nothing at all.
      if (const auto* text = v.get_ptr<const Value::string_t*>()) write_string(out, *text);
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      const auto* items = v.get_ptr<const Value::array_t*>();
      // A null item pointer leaves the loop at once, so such an array is written as "[]".
      for (std::size_t i = 0; items && i < items->size(); ++i) {
        const Value& item = (*items)[i];
        if (!first) out += ',';
        first = false;
        dump_into(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      const auto* members = v.get_ptr<const Value::object_t*>();
      if (!members) return;
      for (const auto& [key, item] : *members) {
        if (!first) out += ',';
        first = false;
        // Keys get the same escaping as string values, and members appear in the object's own
        // iteration order.
        write_string(out, key);
        out += ':';
        dump_into(out, item);
      }
      out += '}';
      return;
    }
    case Value::value_t::binary: {
      // Same shape as the generic value's own rendering of bytes.
      const auto* binary = v.get_ptr<const Value::binary_t*>();
      if (!binary) return;
      const auto& bytes = *binary;
      out += "{\"bytes\":[";
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Each byte is written as a decimal number. For example, bytes {1,255} with no subtype
        // give {"bytes":[1,255],"subtype":null}.
        write_unsigned(out, bytes[i]);
      }
      out += "],\"subtype\":";
      if (bytes.has_subtype()) {
        write_unsigned(out, bytes.subtype());
      } else {
        out += "null";
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Copies each run of verbatim bytes with one append, then handles the byte that stopped the run.
// Bytes from 0x80 up are checked as a UTF-8 sequence: a valid sequence is copied whole, and an
// invalid one is replaced by utf8::kReplacement and skipped by the `bad` count that utf8::sequence
// reports.
void write_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  out += '"';
  while (p < end) {
    const auto* run = p;
    while (p < end && kVerbatim[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    // Stops here when the run reached the end, so no byte past the input is read.
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = utf8::sequence(p, end, bad);
      if (len) {
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
      } else {
        out += utf8::kReplacement;
        p += bad;
      }
      continue;
    }
    ++p;
    if (const auto escape = text::short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      text::append_hex(out, c);
    }
  }
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  // The reserve covers only the two quotes; escapes and replacements can still make the string
  // grow past it.
  out.reserve(s.size() + 2);
  write_string(out, s);
  return out;
}

// Only the message is kept, written as a single JSON string.
std::string error_json(const TandrelError& e) {
  return json::quoted(e.message());
}

TandrelError to_error(const JsonError& e) {
  return TandrelError::serialization(e.message);
}

std::string dump_value(const Value& v) {
  std::string out;
  dump_into(out, v);
  return out;
}

// Fills the buffer from its end, least significant digit first. For example, 305 stores 5, then 0,
// then 3, which reads "305". Twenty bytes hold the largest uint64, 18446744073709551615, and the
// do-while writes "0" for zero.
void write_unsigned(std::string& out, std::uint64_t n) {
  char buf[20];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void write_string_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    write_string(out, *s);
  } else {
    out += "null";
  }
}

// Each item is escaped by write_string; an empty vector gives "[]".
void write_string_list(std::string& out, const std::vector<std::string>& items) {
  write_list(out, items, [](std::string& o, const std::string& s) { write_string(o, s); });
}

}  // namespace tandrel::json
