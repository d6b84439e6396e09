// The command line's accepted forms: a value after the option or after
// "=", and words that start with a dash once "--" ends the options. Its
// errors are shown through the program itself (admin_commands_test).

#include "portal/admin/command_line.hpp"

#include <gtest/gtest.h>

namespace tandrel::portal {
namespace {

TEST(CommandLine, TakesEachFormOfOptionAndWord) {
  const CommandSpec spec{"sign", {{"--key", "SEED_FILE", true}, {"--out", "FILE"}}, {"CONFIG"}};
  struct Case {
    std::vector<const char*> args;
    std::string key, out, word;
  };
  const std::vector<Case> cases = {
      {{"--key", "k", "c"}, "k", "", "c"},
      {{"c", "--out", "o", "--key", "k"}, "k", "o", "c"},
      {{"--key=k=v", "--out=o", "c"}, "k=v", "o", "c"},
      {{"--key", "--out", "c"}, "--out", "", "c"},  // a value may look like an option
      {{"--key", "k", "--", "--out"}, "k", "", "--out"},
      {{"--key", "k", "-"}, "k", "", "-"},
  };
  for (const auto& c : cases) {
    const auto line = parse_command_line(spec, c.args);
    ASSERT_TRUE(line) << c.args.size() << ": " << line.error().message();
    EXPECT_EQ(line->get("--key").value_or(""), c.key);
    EXPECT_EQ(line->get("--out").value_or(""), c.out);
    EXPECT_EQ(line->words, std::vector<std::string>{c.word});
  }
  // After "--" even a known option is a word, so one too many is refused;
  // an empty value is none.
  EXPECT_EQ(parse_command_line(spec, std::vector<const char*>{"--key", "k", "c", "--", "--out"})
                .error()
                .message(),
            "sign: unexpected argument '--out' after CONFIG");
  EXPECT_EQ(parse_command_line(spec, std::vector<const char*>{"--key=", "c"}).error().message(),
            "sign: --key needs a value: --key SEED_FILE");
}

}  // namespace
}  // namespace tandrel::portal
