#pragma once
// A fixed set of environment variables, read by the same rules as the
// process environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace tandrel::test {

class MapEnv final : public platform::Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(vars.begin(), vars.end()) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  std::optional<std::string> get(std::string_view name) const override {
    if (!platform::usable_env_name(name)) return std::nullopt;
    const auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return platform::usable_env_value(it->second);
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace tandrel::test
