#pragma once
// Small helpers for our compact writers: records are written member by
// member in declaration order, strings with write_string's escaping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tandrel::json {

// Writes one object: open, then key(...) before each value, then close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the separator and "key": and returns the output for the value.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, k);
    out_ += ':';
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

inline void write_bool(std::string& out, bool b) {
  out += b ? "true" : "false";
}
void write_unsigned(std::string& out, std::uint64_t n);
// The string, or null when absent.
void write_string_or_null(std::string& out, const std::optional<std::string>& s);
void write_string_list(std::string& out, const std::vector<std::string>& items);

// Writes items as a JSON array, each with item(out, element).
template <class T, class Item>
void write_list(std::string& out, const std::vector<T>& items, Item&& item) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    item(out, items[i]);
  }
  out += ']';
}

}  // namespace tandrel::json
