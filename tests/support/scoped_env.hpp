#pragma once
// Sets or unsets a process environment variable for one scope.
//
//   ScopedEnv home("HOME", dir.path().string());   // restored at scope end
//   ScopedEnv no_root("TANDREL_SYSROOT", std::nullopt);
//   auto path = prepend_path(fakes.bin_dir());      // fakes found first on PATH
//
// setenv is not thread-safe: use these only while the test runs no other
// threads (code under test reads variables through an injected Env where it
// can; test::MapEnv is the usual choice).

#include <filesystem>
#include <optional>
#include <string>

namespace tandrel::test {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(ScopedEnv&& other) noexcept;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv& operator=(ScopedEnv&&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
  bool active_ = true;
};

// Puts the folder first on PATH until the returned guard goes.
[[nodiscard]] ScopedEnv prepend_path(const std::filesystem::path& dir);

}  // namespace tandrel::test
