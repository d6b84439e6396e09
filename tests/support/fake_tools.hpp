#pragma once
// Fake command-line tools for tests.
//
// Each fake is a small /bin/sh script. Every run appends its arguments (the
// ones after the program name, byte for byte, as one JSON array per line) to
// its own call log, under a lock so parallel runs never interleave, then
// answers from the files the test set: optional sleep, stdout text, stderr
// text, then an exit code (or a signal it kills itself with).
//
//   TempDir dir;
//   FakeTools fakes(dir.path() / "fakes");
//   fakes.add("defaults", {.stdout_text = "Dark\n"});           // <root>/bin/defaults
//   fakes.answer_args("lpstat", {"-d"}, {.stdout_text = "system default destination: P\n"});
//   fakes.answer_call("osascript", 2, {.exit_code = 1});        // only the second run fails
//   fakes.add_at("open", sysroot / "usr/bin/open");             // a fake at a fixed path
//   auto path = prepend_path(fakes.bin_dir());
//   ... run the code under test ...
//   EXPECT_EQ(fakes.calls("defaults"), (Calls{{"read", "-g", "AppleInterfaceStyle"}}));
//
// Which answer a run gets: the one set for its call number (1-based, counted
// per tool), else the one set for its exact arguments, else the tool's
// default answer (empty output, exit 0 unless set with answer()).
// A fake's sleep has its streams closed, so a runner that kills the fake at
// its time limit is not kept waiting by the orphaned `sleep`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::test {

struct FakeAnswer {
  std::string stdout_text{};
  std::string stderr_text{};
  int exit_code = 0;
  // Slept before writing anything.
  std::chrono::milliseconds sleep{0};
  // When set, the fake kills itself with this signal instead of exiting.
  std::optional<int> signal{};
};

using Calls = std::vector<std::vector<std::string>>;

class FakeTools {
 public:
  // Fakes go to `<root>/bin`; answers and call logs to `<root>/state/<name>`.
  explicit FakeTools(std::filesystem::path root);

  const std::filesystem::path& bin_dir() const { return bin_dir_; }

  // Writes the fake `<bin_dir>/<name>` with this default answer; returns its path.
  std::filesystem::path add(const std::string& name, const FakeAnswer& answer = {});
  // Writes the fake at any path (e.g. under a sysroot); it shares the state
  // (answers and call log) of `name`.
  std::filesystem::path add_at(const std::string& name, const std::filesystem::path& path,
                               const FakeAnswer& answer = {});

  // The answer when nothing more specific matches.
  void answer(const std::string& name, const FakeAnswer& answer);
  // The answer for the nth run (1-based) of the tool.
  void answer_call(const std::string& name, int nth, const FakeAnswer& answer);
  // The answer for runs with exactly these arguments.
  void answer_args(const std::string& name, const std::vector<std::string>& args,
                   const FakeAnswer& answer);

  // The recorded runs, oldest first.
  Calls calls(const std::string& name) const;
  void clear_calls(const std::string& name);

 private:
  std::filesystem::path state_dir(const std::string& name) const;
  void write_answer(const std::filesystem::path& dir, const FakeAnswer& answer);

  std::filesystem::path root_;
  std::filesystem::path bin_dir_;
  int next_match_ = 0;
};

// The JSON array line a fake writes for these arguments.
std::string encode_call(const std::vector<std::string>& args);
// Parses one recorded line; nullopt when it is not a JSON array of strings.
std::optional<std::vector<std::string>> decode_call(std::string_view line);

}  // namespace tandrel::test
