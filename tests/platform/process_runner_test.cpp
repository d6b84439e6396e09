#include "platform/linux/posix_process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

// Whether the process exists and has not ended (a zombie waiting for its
// parent has ended).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(") ");
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

// A child's pid as the child printed it; only a number above 1 counts, so
// a bad read never signals init, the whole process group (0) or every
// process (-1).
std::optional<pid_t> printed_pid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1) return std::nullopt;
  return pid;
}

TEST(PrintedPid, OnlyANumberAboveOneIsAPid) {
  EXPECT_EQ(printed_pid("4242\n"), 4242);
  EXPECT_EQ(printed_pid("2"), 2);
  for (const char* bad : {"", "\n", "0", "1", "-1", "-4242", "12x", "x12", " 12", "99999999999"}) {
    EXPECT_EQ(printed_pid(bad), std::nullopt) << bad;
  }
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  ProcessRunnerTest() : fakes_(dir_ / "fakes"), path_(test::prepend_path(fakes_.bin_dir())) {}

  ProcessResult run_ok(ProcessRequest request) {
    auto result = runner_.run(request);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : ProcessResult{};
  }

  static ProcessRequest shell(std::string script) {
    return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
  }

  test::TempDir dir_;
  test::FakeTools fakes_;
  test::ScopedEnv path_;
  PosixProcessRunner runner_;
};

TEST_F(ProcessRunnerTest, ArgumentsReachTheToolVerbatim) {
  fakes_.add("tool", {.stdout_text = "out\n", .stderr_text = "err\n"});
  const std::vector<std::string> args = {
      "a b", "line\nbreak", "--dash", "-",           "",          "'single'", "\"double\"", "$HOME",
      "*",   "a;b|c&&d",    "`x`",    "back\\slash", "tab\there", "ünï ✓",    "\r\x01\x1f"};
  const auto result = run_ok({.program = "tool", .args = args});
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "out\n");
  EXPECT_EQ(result.stderr_text, "err\n");
  EXPECT_EQ(fakes_.calls("tool"), test::Calls{args});
}

TEST_F(ProcessRunnerTest, ExitStatusesAndSignals) {
  struct Case {
    FakeAnswer answer;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string end_text;
  };
  const std::vector<Case> cases = {
      {{.exit_code = 0}, 0, std::nullopt, "exit status: 0"},
      {{.exit_code = 1}, 1, std::nullopt, "exit status: 1"},
      {{.exit_code = 255}, 255, std::nullopt, "exit status: 255"},
      {{.signal = SIGTERM}, std::nullopt, SIGTERM, "signal: 15"},
      {{.signal = SIGKILL}, std::nullopt, SIGKILL, "signal: 9"},
  };
  fakes_.add("tool");
  for (const auto& c : cases) {
    fakes_.answer("tool", c.answer);
    const auto result = run_ok({.program = "tool"});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.end_text;
    EXPECT_EQ(result.signal, c.signal) << c.end_text;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.success(), c.exit_code == 0) << c.end_text;
    EXPECT_EQ(result.end_text(), c.end_text);
  }
}

TEST_F(ProcessRunnerTest, ChildStartsWithDefaultSignalHandling) {
  // An ignored signal would otherwise stay ignored in the child for good.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
  const auto result = run_ok(shell("kill -INT $$; echo survived"));
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.stdout_text, "");
}

TEST_F(ProcessRunnerTest, TimeLimitKillsTheToolAndFailsTheRun) {
  fakes_.add("slow", {.stdout_text = "late\n", .sleep = 20s});
  const auto start = std::chrono::steady_clock::now();
  const auto result = run_ok({.program = "slow", .timeout = 300ms});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.success());
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.end_text(), "timed out");
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(ProcessRunnerTest, TimeLimitKillsWhatTheToolStarted) {
  const auto pid_file = dir_ / "grandchild.pid";
  // The tool must have started its child and said so before its limit: on
  // a busy machine a shell may not get that far in 300 ms, so the run is
  // repeated with twice the limit until it does (its time limit is what
  // ends it either way).
  std::optional<pid_t> pid;
  for (auto limit = 300ms; !pid && limit <= 40s; limit *= 2) {
    std::filesystem::remove(pid_file);
    const auto result = run_ok(
        {.program = "/bin/sh",
         .args = {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"; wait", pid_file},
         .timeout = limit});
    EXPECT_TRUE(result.timed_out);
    pid = printed_pid(test::read_file(pid_file));
  }
  ASSERT_TRUE(pid.has_value());
  // The grandchild was in the tool's process group and went with it.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (running(*pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(running(*pid));
}

TEST_F(ProcessRunnerTest, ReturnsWhenTheToolEndsEvenIfItsChildKeepsThePipes) {
  // The child it leaves behind holds both pipes open far beyond the run's
  // time limit: a runner waiting for end of file would time out instead.
  const auto result =
      run_ok({.program = "/bin/sh", .args = {"-c", "sleep 60 & echo $!"}, .timeout = 20s});
  EXPECT_TRUE(result.success());
  EXPECT_FALSE(result.timed_out);
  ASSERT_FALSE(result.stdout_text.empty());
  const auto pid = printed_pid(result.stdout_text);
  ASSERT_TRUE(pid.has_value()) << result.stdout_text;
  EXPECT_TRUE(running(*pid));
  ::kill(*pid, SIGKILL);
}

TEST_F(ProcessRunnerTest, LargeOutputOnBothStreamsAtOnce) {
  // Each stream far beyond a pipe's buffer: reading one stream to its end
  // before the other would leave the tool blocked on the other for ever.
  std::string out;
  std::string err;
  for (int i = 0; i < 300000; ++i) {
    out += static_cast<char>('a' + i % 26);
    err += static_cast<char>(i % 256);
  }
  out += "\nend";
  fakes_.add("chatty", {.stdout_text = out, .stderr_text = err});
  const auto result = run_ok({.program = "chatty", .timeout = 20s});
  EXPECT_TRUE(result.success());
  EXPECT_TRUE(result.stdout_text == out) << "stdout size " << result.stdout_text.size();
  EXPECT_TRUE(result.stderr_text == err) << "stderr size " << result.stderr_text.size();

  // Interleaved writes of both streams.
  const auto both = run_ok(
      shell("i=0; while [ $i -lt 2000 ]; do "
            "echo 'oooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooooo'; "
            "echo 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee' >&2; "
            "i=$((i+1)); done"));
  EXPECT_TRUE(both.success());
  EXPECT_EQ(both.stdout_text.size(), 2000u * 71);
  EXPECT_EQ(both.stderr_text.size(), 2000u * 71);
}

TEST_F(ProcessRunnerTest, StreamModes) {
  fakes_.add("tool", {.stdout_text = "out", .stderr_text = "err"});
  const auto discarded = run_ok(
      {.program = "tool", .stdout_mode = StreamMode::Discard, .stderr_mode = StreamMode::Discard});
  EXPECT_TRUE(discarded.success());
  EXPECT_EQ(discarded.stdout_text, "");
  EXPECT_EQ(discarded.stderr_text, "");
  // Standard input is empty unless inherited: a reader ends at once.
  const auto reader = run_ok(shell("cat; readlink /proc/$$/fd/0"));
  EXPECT_EQ(reader.stdout_text, "/dev/null\n");
}

TEST_F(ProcessRunnerTest, NoDescriptorOfOursReachesTheChild) {
  // A descriptor without close-on-exec, as a careless library would leave.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 57), 57);
  const auto result = run_ok(shell("ls /proc/$$/fd"));
  ::close(57);
  ::close(leaky);
  EXPECT_EQ(result.stdout_text, "0\n1\n2\n");
}

TEST_F(ProcessRunnerTest, ProgramsThatCannotStartAreIoErrors) {
  const auto not_executable = dir_ / "plain.txt";
  test::write_file(not_executable, "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tandrel-no-such-tool", {}, "io error: No such file or directory"},
      {(dir_ / "missing/tool").string(), {}, "io error: No such file or directory"},
      {"", {}, "io error: No such file or directory"},
      {not_executable.string(), {}, "io error: Permission denied"},
      {"/bin/echo", {std::string("a\0b", 3)}, "io error: Invalid argument"},
  };
  for (const auto& c : cases) {
    const auto result = runner_.run({.program = c.program, .args = c.args});
    ASSERT_FALSE(result.has_value()) << c.program;
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().message(), c.message) << c.program;
    EXPECT_FALSE(runner_.spawn_detached({.program = c.program, .args = c.args}).has_value());
  }
}

// Our child process running exactly this command line, or 0.
int find_child(const std::string& cmdline) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(") ") + 2));
    char state = 0;
    int ppid = 0;
    fields >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(cmd), {}};
    if (text == cmdline) return std::stoi(name);
  }
  return 0;
}

TEST_F(ProcessRunnerTest, DetachedChildIsReapedAndGetsNothingOfOurs) {
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 57), 57);
  // The child lives until the test ends it, so it is found however long the
  // scans of /proc take on a busy machine.
  const auto status = runner_.spawn_detached({.program = "sleep", .args = {"600"}});
  ::close(57);
  ::close(leaky);
  ASSERT_TRUE(status.has_value()) << status.error().message();

  int pid = 0;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (pid == 0 && std::chrono::steady_clock::now() < give_up) {
    pid =
        find_child(std::string("sleep\0"
                               "600\0",
                               10));
    if (pid == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(pid, 0);
  const auto fd_dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir)) {
    fds.push_back(entry.path().filename().string() + " " +
                  std::filesystem::read_symlink(entry.path()).string());
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  EXPECT_EQ(::getsid(pid), pid);  // a session of its own

  // Once it ends it is reaped, not left as a zombie.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  const auto reaped_by = std::chrono::steady_clock::now() + 60s;
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < reaped_by) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(proc));
}

}  // namespace
}  // namespace tandrel::platform
