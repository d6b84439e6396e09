#pragma once
// Structured logging: a message plus named fields, with a target naming the
// component that logs. Records go to one process-wide sink; the default sink
// writes a line to standard output. Tests install their own sink to look at
// the records.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  // How the value is written: texts quoted and escaped, booleans and the
  // absent value as bare words, so a reader can tell true from "true".
  enum class Kind { Text, Bool, None };
  std::string name;
  std::string value;
  Kind kind = Kind::Text;
};

// A boolean field: true or false.
Field flag(std::string name, bool value);
// A text that may be absent: the text when present, the bare word none when
// not (never left out).
Field optional_text(std::string name, const std::optional<std::string>& value);

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink and returns the previous one. An empty sink restores the
// default. Thread-safe.
Sink set_sink(Sink sink);

// Decides which records are written; none lets everything through.
using Filter = std::function<bool(Level, std::string_view target)>;
Filter set_filter(Filter filter);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}

std::string_view level_name(Level level);

// One record as a text line (no time stamp, no line break): level, target,
// message and fields. Message and values are escaped so that text from
// outside can never forge a line or a field.
std::string format_record(const Record& r);

// Collects records while alive (tests). Restores the previous sink on exit.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;
  std::vector<Record> records() const;
  // Records whose message equals the text.
  std::vector<Record> with_message(std::string_view message) const;

 private:
  struct Impl;
  Impl* impl_;
  Sink previous_;
};

// The value of a field of a record, or "" when absent.
std::string field(const Record& r, std::string_view name);

}  // namespace tandrel::log
