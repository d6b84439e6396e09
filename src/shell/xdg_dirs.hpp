#pragma once
// Where the program keeps its files on Linux, following the XDG base
// directory rules, each keyed by the application identifier:
//   data     ${XDG_DATA_HOME:-$HOME/.local/share}/app.tandrel.desktop
//   cache    ${XDG_CACHE_HOME:-$HOME/.cache}/app.tandrel.desktop
//   config   ${XDG_CONFIG_HOME:-$HOME/.config} (launch at login lives below it)
//   runtime  $XDG_RUNTIME_DIR/app.tandrel.desktop, else a per-user folder
//            under the temp folder (the single-instance guard)
// Relative XDG values are ignored, as the rules say. Without HOME the
// password database's home is used. Pure functions of what they are given.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/env.hpp"

namespace tandrel::shell {

// The user's home from the password database, or none.
using PasswdHome = std::function<std::optional<std::string>()>;
PasswdHome system_passwd_home();

struct XdgDirs {
  const platform::Env& env;
  PasswdHome passwd_home;

  // An error text when no absolute home can be found.
  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> cache_dir() const;
  Result<std::filesystem::path> config_home() const;
  // Not created here.
  std::filesystem::path runtime_dir(unsigned uid) const;

 private:
  Result<std::filesystem::path> base(const char* variable, const char* home_relative) const;
};

}  // namespace tandrel::shell
