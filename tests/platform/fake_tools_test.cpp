// The fake tools of the shared test support, run through the real runner.
#include "support/fake_tools.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/posix_process_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {
namespace {

std::string run(const std::string& program, std::vector<std::string> args, int* exit_code) {
  platform::PosixProcessRunner runner;
  auto result = runner.run({.program = program, .args = std::move(args)});
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  if (exit_code) *exit_code = result->exit_code.value_or(-1);
  return result->stdout_text;
}

TEST(FakeTools, AnswerByCallNumberThenArgumentsThenDefault) {
  TempDir dir;
  FakeTools fakes(dir / "fakes");
  const auto tool = fakes.add("tool", {.stdout_text = "default", .exit_code = 4}).string();
  fakes.answer_args("tool", {"-d", "x y"}, {.stdout_text = "by args"});
  fakes.answer_call("tool", 2, {.stdout_text = "second", .exit_code = 9});
  // The same state behind a second path, as under a sysroot.
  const auto other = fakes.add_at("tool", dir / "root/usr/bin/tool").string();
  fakes.answer("tool", {.stdout_text = "default", .exit_code = 4});

  int code = 0;
  EXPECT_EQ(run(tool, {"-d", "x y"}, &code), "by args");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run(other, {"-d", "x y"}, &code), "second");
  EXPECT_EQ(code, 9);
  EXPECT_EQ(run(tool, {"-d"}, &code), "default");
  EXPECT_EQ(code, 4);
  EXPECT_EQ(fakes.calls("tool"), (Calls{{"-d", "x y"}, {"-d", "x y"}, {"-d"}}));
  fakes.clear_calls("tool");
  EXPECT_EQ(fakes.calls("tool"), Calls{});
  EXPECT_EQ(fakes.calls("never-added"), Calls{});
}

TEST(FakeTools, WorkWithOnlyTheFakesOnPath) {
  TempDir dir;
  FakeTools fakes(dir / "fakes");
  fakes.add("tool", {.stdout_text = "hi"});
  const auto path = prepend_path(fakes.bin_dir());
  ScopedEnv only_fakes("PATH", fakes.bin_dir().string());
  EXPECT_EQ(run("tool", {"x"}, nullptr), "hi");
  EXPECT_EQ(fakes.calls("tool"), (Calls{{"x"}}));
}

TEST(FakeTools, ParallelRunsRecordEveryCallWhole) {
  TempDir dir;
  FakeTools fakes(dir / "fakes");
  const auto tool = fakes.add("tool").string();
  // Longer than the size the system writes in one piece to a pipe.
  const std::string long_arg(6000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) run(tool, {std::to_string(t), long_arg, "a\nb"}, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  const auto calls = fakes.calls("tool");
  ASSERT_EQ(calls.size(), 24u);
  for (const auto& call : calls) {
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[1], long_arg);
    EXPECT_EQ(call[2], "a\nb");
  }
}

TEST(FakeTools, CallRecordsRoundTrip) {
  const std::vector<std::string> args = {"", "\"\\", "\n\t\x01", "ünï", "[,]"};
  EXPECT_EQ(decode_call(encode_call(args)), args);
  EXPECT_EQ(decode_call("[]"), std::vector<std::string>{});
  for (const char* bad : {"", "[", "[\"a\"", "[\"a\",]", "[1]", "[\"a\"]x", "[\"\\q\"]"}) {
    EXPECT_EQ(decode_call(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tandrel::test
