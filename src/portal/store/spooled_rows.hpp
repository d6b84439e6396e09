#pragma once
// Rows of text cells kept in an unnamed temporary file until they are read
// back. A table whose columns are measured as its rows arrive, and printed
// once the last one has, then reads its source once and holds none of its
// rows in memory.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tandrel::portal {

class SpooledRows {
 public:
  // A file no other process can open (0600, in no folder), in $TMPDIR when
  // it is an absolute path, else in /tmp; gone when this is.
  static Result<SpooledRows> make();
  ~SpooledRows();
  SpooledRows(SpooledRows&& other) noexcept;
  SpooledRows& operator=(SpooledRows&&) = delete;
  SpooledRows(const SpooledRows&) = delete;
  SpooledRows& operator=(const SpooledRows&) = delete;

  // The cells may hold any text but a line feed or a unit separator
  // (U+001F), which keep rows and cells apart: terminal-safe text holds
  // neither.
  Status add(const std::vector<std::string>& cells);
  // Every row in the order added, until `row` returns false.
  Status each(const std::function<bool(const std::vector<std::string>&)>& row);

 private:
  explicit SpooledRows(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace tandrel::portal
