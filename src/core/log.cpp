/*
 * Keeps one process-wide sink and one filter behind a single mutex. write checks the filter,
 * builds the Record and hands it to the installed sink. When no sink is set, the default sink
 * prints format_record's line to standard output. CaptureSink installs a collecting sink for its
 * lifetime and restores the previous one when destroyed.
 */
#include "core/log.hpp"

#include <cstdio>
#include <mutex>

#include "core/text.hpp"

namespace tandrel::log {
namespace {

std::mutex& sink_mutex() {
  static auto* m = new std::mutex;  // never destroyed: workers may log at exit
  return *m;
}
Sink& sink_slot() {
  // Also heap-allocated and never freed, for the same reason as the mutex.
  static auto* s = new Sink;
  return *s;
}
Filter& filter_slot() {
  static auto* f = new Filter;
  return *f;
}

// Values from outside may hold line breaks or quotes; escape them so a field
// can never forge another line or field.
void append_escaped(std::string& out, std::string_view v) {
  for (unsigned char c : v) {
    // A character's short escape form is used first. Other control bytes and DEL become \x plus
    // hex, and all remaining bytes, including those above 0x7f, pass through unchanged.
    if (const auto escape = text::short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      text::append_hex(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

void default_sink(const Record& r) {
  std::string line = format_record(r);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed after each line so a record is not left in the buffer if the process ends abruptly.
  std::fflush(stdout);
}

}  // namespace

std::string format_record(const Record& r) {
  std::string line;
  line += level_name(r.level);
  line += ' ';
  append_escaped(line, r.target);
  line += ": ";
  append_escaped(line, r.message);
  for (const auto& f : r.fields) {
    line += ' ';
    append_escaped(line, f.name);
    line += '=';
    if (f.kind == Field::Kind::Text) {
      line += '"';
      append_escaped(line, f.value);
      line += '"';
    } else {
      // Bool and None values are written bare and unescaped; flag and optional_text give them only
      // fixed words.
      line += f.value;
    }
  }
  return line;
}

Field flag(std::string name, bool value) {
  return Field{std::move(name), value ? "true" : "false", Field::Kind::Bool};
}

Field optional_text(std::string name, const std::optional<std::string>& value) {
  if (value) return Field{std::move(name), *value, Field::Kind::Text};
  return Field{std::move(name), "none", Field::Kind::None};
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value outside the enumerators.
  return "INFO";
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink old = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return old;
}

Filter set_filter(Filter filter) {
  std::lock_guard lock(sink_mutex());
  Filter old = std::move(filter_slot());
  filter_slot() = std::move(filter);
  return old;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  // The filter and sink run with the mutex held, so neither may call write, set_sink or
  // set_filter. Records from different threads therefore never interleave.
  std::lock_guard lock(sink_mutex());
  if (filter_slot() && !filter_slot()(level, target)) return;
  Record r{level, std::string(target), std::string(message), {fields.begin(), fields.end()}};
  if (sink_slot()) {
    sink_slot()(r);
  } else {
    default_sink(r);
  }
}

struct CaptureSink::Impl {
  mutable std::mutex m;
  std::vector<Record> records;
};

CaptureSink::CaptureSink() : impl_(new Impl) {
  // The sink captures the Impl pointer rather than this, and only ever touches that Impl.
  Impl* impl = impl_;
  previous_ = set_sink([impl](const Record& r) {
    std::lock_guard lock(impl->m);
    impl->records.push_back(r);
  });
}

CaptureSink::~CaptureSink() {
  // Restored before the delete: set_sink takes the mutex that write holds while calling the sink,
  // so once it returns no call into impl can be running or begin.
  set_sink(std::move(previous_));
  delete impl_;
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(impl_->m);
  return impl_->records;
}

std::vector<Record> CaptureSink::with_message(std::string_view message) const {
  std::vector<Record> out;
  // Filters a copy taken from records(), so the capture lock is not held while comparing.
  for (auto& r : records())
    if (r.message == message) out.push_back(r);
  return out;
}

std::string field(const Record& r, std::string_view name) {
  for (const auto& f : r.fields)
    if (f.name == name) return f.value;
  // An absent field and a present empty one both give "".
  return {};
}

}  // namespace tandrel::log
