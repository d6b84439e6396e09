/*
 * Parses a log filter from text, decides for each record whether it is written, and installs the
 * filter with an spdlog sink. parse splits the text on commas into directives, and from_env_value
 * falls back to the default text. allows picks the deciding directive. install_logging hands
 * allows to the log module as its filter, together with a sink that writes each formatted record.
 */
#include "shell/log_filter.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace tandrel::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns false for an unknown word; `off` sets level to none.
bool parse_level(std::string_view word, std::optional<log::Level>& level) {
  if (word == "trace")
    level = log::Level::Trace;
  else if (word == "debug")
    level = log::Level::Debug;
  else if (word == "info")
    level = log::Level::Info;
  else if (word == "warn")
    level = log::Level::Warn;
  else if (word == "error")
    level = log::Level::Error;
  else if (word == "off")
    level = std::nullopt;
  else
    return false;
  return true;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  // Blank or whitespace-only text is refused, so from_env_value uses the default for an empty
  // variable. Empty parts between commas, as in "info,,x=warn", are skipped below.
  if (trim(text).empty()) return std::nullopt;
  while (true) {
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      Directive d;
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // A lone word is tried as a level first, so a target spelled like a level, such as
        // "debug", can only be given as "debug=trace".
        if (!parse_level(part, d.level)) {
          // A bare target name enables everything for it.
          if (!valid_target(part)) return std::nullopt;
          d.target = std::string(part);
          d.level = log::Level::Trace;
        }
      } else {
        auto target = trim(part.substr(0, eq));
        auto level = trim(part.substr(eq + 1));
        if (!valid_target(target) || !parse_level(level, d.level)) return std::nullopt;
        d.target = std::string(target);
      }
      filter.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

LogFilter LogFilter::from_env_value(const char* value) {
  if (value) {
    if (auto parsed = parse(value)) return *parsed;
  }
  return *parse(kDefaultLogFilter);
}

bool LogFilter::allows(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!d.target.empty() && !target.starts_with(d.target)) continue;
    // The longest matching prefix wins, and with >= a later directive of equal length replaces an
    // earlier one, so in "info,warn" the bare warn decides. A target "tandrel" also matches
    // "tandrel_lib", because it is a plain prefix.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best) return false;  // no directive speaks for this target: off
  // An "off" directive has no level and refuses every record; otherwise the record passes when its
  // level compares at or above the directive's.
  return best->level && level >= *best->level;
}

void install_logging(const LogFilter& filter, LogStream stream) {
  try {
    auto logger = stream == LogStream::Stdout ? spdlog::stdout_logger_mt("tandrel")
                                              : spdlog::stderr_logger_mt("tandrel");
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
    // spdlog passes every level and flushes after each line, leaving all filtering to the
    // LogFilter given to log::set_filter.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    log::set_filter([filter](log::Level level, std::string_view target) {
      return filter.allows(level, target);
    });
    // The spdlog call is always info; which records reach this sink is decided by the filter
    // above.
    log::set_sink([logger](const log::Record& r) { logger->info("{}", log::format_record(r)); });
  } catch (...) {
    // Logging is best effort: keep the default sink.
  }
}

}  // namespace tandrel::shell
