/*
 * Tests LogFilter, which is parsed from comma-separated directives that are either a bare default
 * level or target=level, and tests log::format_record, which writes each record as one line with
 * quoted, escaped field values. Each filter case parses its text and asks whether a given level on
 * a given target passes. Malformed text makes parse fail, and from_env_value then falls back to a
 * default filter.
 */
#include "shell/log_filter.hpp"

#include <gtest/gtest.h>

namespace tandrel::shell {
namespace {

using log::Level;

// One row holds the filter text, the record's level and target, and whether that record should
// pass.
struct FilterCase {
  const char* filter;
  Level level;
  const char* target;
  bool allowed;
};

TEST(LogFilter, LongestMatchingTargetDecides) {
  // A directive covers its own target and targets below it, such as tandrel_lib::tray, and the
  // longest match sets the level. Without a match the bare level applies, and without a bare level
  // nothing passes, so tandrel_lib=error drops "other" even at Error. A target with no level
  // allows Trace, and off blocks Error.
  const FilterCase cases[] = {
      {"info,tandrel_lib=debug", Level::Debug, "tandrel_lib::tray", true},
      {"info,tandrel_lib=debug", Level::Debug, "tandrel_lib", true},
      {"info,tandrel_lib=debug", Level::Debug, "hyper::client", false},
      {"info,tandrel_lib=debug", Level::Info, "hyper::client", true},
      {"info,tandrel_lib=debug", Level::Trace, "tandrel_lib", false},
      {"warn", Level::Info, "tandrel_lib", false},
      {"warn", Level::Warn, "tandrel_lib", true},
      {"tandrel_lib=error", Level::Warn, "tandrel_lib", false},
      {"tandrel_lib=error", Level::Error, "other", false},
      {"debug,tandrel_lib::tray=off", Level::Error, "tandrel_lib::tray", false},
      {"debug,tandrel_lib::tray=off", Level::Debug, "tandrel_lib::commands", true},
      {"tandrel_lib", Level::Trace, "tandrel_lib::x", true},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->allows(c.level, c.target), c.allowed) << c.filter << " " << c.target;
  }
}

TEST(LogFilter, MalformedTextFallsBackToTheDefault) {
  for (const char* bad :
       {"", "tandrel_lib=debug=x", "tandrel_lib=loud", "=info", "a b=info", "info,=debug"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
    auto f = LogFilter::from_env_value(bad);
    // The fallback lets Debug through for tandrel_lib targets but not for others, while an unset
    // variable gives a filter that lets Info through for any target.
    EXPECT_TRUE(f.allows(Level::Debug, "tandrel_lib::tray")) << bad;
    EXPECT_FALSE(f.allows(Level::Debug, "other")) << bad;
  }
  auto absent = LogFilter::from_env_value(nullptr);
  EXPECT_TRUE(absent.allows(Level::Info, "other"));
}

TEST(LogRecord, FieldsFromOutsideCannotForgeLines) {
  // A newline and double quotes inside a field value are escaped, so the value cannot end the line
  // and begin a second, fake record.
  log::Record r{Level::Warn,
                "tandrel_lib",
                "module apply failed",
                {{"module", "dock"}, {"error", "bad\nINFO tandrel_lib: forged \"x\""}}};
  auto line = log::format_record(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line,
            "WARN tandrel_lib: module apply failed module=\"dock\" "
            "error=\"bad\\nINFO tandrel_lib: forged \\\"x\\\"\"");
}

TEST(LogRecord, BooleansAndAbsentTextsAreBareWordsAndTextsStayQuoted) {
  struct Case {
    std::vector<log::Field> fields;
    std::string written;
  };
  const std::vector<Case> cases = {
      {{log::optional_text("org", "Acme"), log::flag("from_cache", false)},
       " org=\"Acme\" from_cache=false"},
      {{log::optional_text("org", std::nullopt), log::flag("from_cache", true)},
       " org=none from_cache=true"},
      // Texts that look like the bare words stay texts.
      {{log::optional_text("org", "none"), {"from_cache", "true"}},
       " org=\"none\" from_cache=\"true\""},
  };
  for (const auto& c : cases) {
    log::Record r{Level::Info, "tandrel_lib::commands::config", "managed config pulled", c.fields};
    EXPECT_EQ(log::format_record(r),
              "INFO tandrel_lib::commands::config: managed config pulled" + c.written);
  }
}

}  // namespace
}  // namespace tandrel::shell
