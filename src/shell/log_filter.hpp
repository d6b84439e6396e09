#pragma once
// The log filter: comma-separated directives, each a level ("info") or a
// target and a level ("tandrel_lib=debug"). The directive with the longest
// target that prefixes a record's target decides; a bare level is the
// fallback for every target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace tandrel::shell {

inline constexpr std::string_view kDefaultLogFilter = "info,tandrel_lib=debug";
// The environment variable that replaces the default filter.
inline constexpr const char* kLogFilterEnv = "TANDREL_LOG";

class LogFilter {
 public:
  // None when any directive is malformed.
  static std::optional<LogFilter> parse(std::string_view text);
  // The filter from the variable's value, or the default when the variable
  // is absent or does not parse.
  static LogFilter from_env_value(const char* value);

  bool allows(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;               // empty: every target
    std::optional<log::Level> level;  // none: off
  };
  std::vector<Directive> directives_;
};

enum class LogStream { Stdout, Stderr };

// Installs the filter and a sink that writes time-stamped lines to the
// stream (the program logs to standard output; the test harness, whose
// standard output carries results, to standard error). A failure to install
// is ignored (logging stays on the default sink).
void install_logging(const LogFilter& filter, LogStream stream = LogStream::Stdout);

}  // namespace tandrel::shell
