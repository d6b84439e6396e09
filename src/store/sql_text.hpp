#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::store {

// SQL text that is fixed at compile time. The constructor is consteval and
// reads the whole text, so only a constant string (a literal or a constexpr
// array) is accepted: text assembled at run time, or a mutable buffer, does
// not compile. Values go in as parameters.
class ConstantSql {
 public:
  consteval ConstantSql(const char* text) : text_(text) {  // NOLINT: implicit by design
    for (const char* p = text; *p != '\0'; ++p) {
    }
  }
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// A positional parameter (?1, ?2, …): a text or a signed 64-bit integer.
class SqlParam {
 public:
  enum class Kind { Text, Integer };
  SqlParam(std::string_view text) : kind_(Kind::Text), text_(text) {}
  SqlParam(const char* text) : kind_(Kind::Text), text_(text) {}
  SqlParam(const std::string& text) : kind_(Kind::Text), text_(text) {}
  SqlParam(std::int64_t value) : kind_(Kind::Integer), integer_(value) {}
  SqlParam(int value) : kind_(Kind::Integer), integer_(value) {}
  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t integer() const { return integer_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t integer_ = 0;
};

}  // namespace tandrel::store
