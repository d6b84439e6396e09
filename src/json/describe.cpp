// The reader's descriptions of what it found and what it expected, as they
// appear in "invalid type" and "unknown variant" messages.

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "json/source.hpp"
#include "core/utf8.hpp"

namespace tandrel::json {

namespace {

// Shortest digits that read back to the same double, written out without an
// exponent and with ".0" when there is no fraction: 2000.0, -0.0, 0.0001.
std::string float_text(double d) {
  // NaN and the infinities are settled first, because the split below expects the 'e' that only
  // finite values get in scientific form.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // With a format and no precision, to_chars gives the shortest digits that read back to the same
  // double. For example, 2000.0 becomes "2e+03" and 0.0001 becomes "1e-04". 64 bytes is well above
  // the longest such text.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  // The exponent after 'e' keeps its sign, so "+03" gives 3 and "-04" gives -4.
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out;
  // The sign moves straight to the output so that digits holds only digits; -0.0 arrives as
  // "-0e+00" and leaves as "-0.0".
  if (!mant.empty() && mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // value = 0.digits * 10^(exp + 1)
  const long point = static_cast<long>(exp) + 1;
  // point counts the digits before the decimal point and n counts all digits: "2e+03" gives point
  // 4 and n 1.
  const long n = static_cast<long>(digits.size());
  // A point at or below zero means leading zeros after "0.": "1e-04" gives point -3, so "0." plus
  // three zeros plus "1" makes 0.0001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

// Integers print from pos or neg, whichever the type selects. Float leaves the switch and goes
// through float_text, so a whole float prints as "floating point `2000.0`".
std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::PosInt:
      return fmt::format("integer `{}`", n.pos);
    case Number::Type::NegInt:
      return fmt::format("integer `{}`", n.neg);
    case Number::Type::Float:
      break;
  }
  return fmt::format("floating point `{}`", float_text(n.real));
}

// The text is quoted and escaped so that control characters and invalid bytes cannot break the
// message line.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    std::size_t bad = 0;
    // A zero length marks an invalid sequence. bad then says how many bytes to skip, and that run
    // shows as one replacement character.
    const std::size_t len = utf8::sequence(p, end, bad);
    if (len == 0) {
      out += utf8::kReplacement;
      p += bad;
      continue;
    }
    const std::uint32_t cp = utf8::decode(p, len);
    switch (cp) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          // Any other code point is copied as its original UTF-8 bytes.
          out.append(reinterpret_cast<const char*>(p), len);
        }
    }
    p += len;
  }
  out += '"';
  return out;
}

// Three or more names are listed in order: url, file, color gives "one of `url`, `file`, `color`".
std::string expected_variants(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    // A discarded value is reported as null, the same as a real null.
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return scalar<Value::boolean_t>(v) ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", scalar<Value::number_unsigned_t>(v));
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", scalar<Value::number_integer_t>(v));
    // Floats go through describe_number so that a parsed value and a text read give the same
    // wording.
    case Value::value_t::number_float: {
      Number n;
      n.type = Number::Type::Float;
      n.real = scalar<Value::number_float_t>(v);
      return describe_number(n);
    }
    case Value::value_t::string:
      return describe_string(scalar<Value::string_t>(v));
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  // Reached only when the type lies outside every listed case.
  return "null";
}

}  // namespace tandrel::json
