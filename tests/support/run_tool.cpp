/*
 * Starts a tool with posix_spawnp, sends its output to a file in a temporary folder, then polls
 * for its end until a deadline and reads the file back. Output goes to a file rather than a pipe,
 * so nothing has to be drained while the tool runs.
 */
#include "run_tool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "temp_dir.hpp"

extern char** environ;

namespace tandrel::test {

ToolRun run_tool(const std::vector<std::string>& args, std::chrono::seconds limit,
                 const std::filesystem::path& stdout_to) {
  ToolRun run;
  if (args.empty()) return run;
  TempDir dir;
  const std::filesystem::path out = dir / "output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_to.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr shares stdout's open file, so both streams land in one file in the order they were
    // written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    // Opened without O_CREAT, so this file must already exist.
    posix_spawn_file_actions_addopen(&actions, 1, stdout_to.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.output = "could not start " + args[0];
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // On timeout the tool is killed and reaped with a blocking wait; status -1 keeps exit_code at
    // -1.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      if (pid > 1) ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(out, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A tool ended by a signal is not WIFEXITED, so it also reports -1.
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace tandrel::test
