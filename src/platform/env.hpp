#pragma once
// The process environment, injectable for tests.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// Reads the real process environment.
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// The rules every Env follows: a name the environment can hold (non-empty,
// no '=' and no NUL, either of which would make getenv look up a different
// variable), and a value that is valid UTF-8 (others read as unset).
bool usable_env_name(std::string_view name);
std::optional<std::string> usable_env_value(std::string value);

}  // namespace tandrel::platform
