#pragma once
// Runs a command-line tool for test setup (openssl, minisign): an argument
// vector, no shell, standard input from /dev/null, output to a file, and a
// time limit after which the tool is killed.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tandrel::test {

struct ToolRun {
  int exit_code = -1;  // -1 when it did not start, was killed or timed out
  std::string output;  // standard output and standard error together
};

// args[0] is the program (looked up on PATH). With `stdout_to` its
// standard output goes to that file (`/dev/full`, say) and `output` holds
// its standard error alone.
ToolRun run_tool(const std::vector<std::string>& args,
                 std::chrono::seconds limit = std::chrono::seconds(60),
                 const std::filesystem::path& stdout_to = {});

}  // namespace tandrel::test
