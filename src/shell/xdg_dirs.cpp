/*
 * Works out the program's folders from the environment and, failing that, the password database.
 * base takes an absolute XDG variable as is, else joins a fixed relative path to an absolute HOME,
 * else to the password database home, and fails only when none of these is absolute. Data and
 * cache are then keyed by the application identifier; runtime never fails and falls back to a
 * per-uid folder in the temp folder.
 */
#include "shell/xdg_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "shell/app_config.hpp"

namespace tandrel::shell {
namespace {

// Unset, empty and relative values all count as unset; "rel/dir" is ignored like a missing one.
std::optional<std::filesystem::path> absolute_value(const platform::Env& env, const char* name) {
  auto value = env.get(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

PasswdHome system_passwd_home() {
  return []() -> std::optional<std::string> {
    // A 16384-byte buffer; an entry that does not fit makes getpwuid_r fail, which reads as no
    // home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  };
}

Result<std::filesystem::path> XdgDirs::base(const char* variable, const char* home_relative) const {
  if (auto dir = absolute_value(env, variable)) return *dir;
  std::optional<std::filesystem::path> home = absolute_value(env, "HOME");
  // passwd_home may be empty, in which case only HOME is tried.
  if (!home && passwd_home) {
    auto from_passwd = passwd_home();
    // The password database home must be absolute too, just like the variables.
    if (from_passwd && !from_passwd->empty() && from_passwd->front() == '/') home = *from_passwd;
  }
  if (!home) return fail(TandrelError::other("no home directory could be found"));
  // Example: HOME=/home/u and no XDG_DATA_HOME gives /home/u/.local/share.
  return *home / home_relative;
}

Result<std::filesystem::path> XdgDirs::data_dir() const {
  auto dir = base("XDG_DATA_HOME", ".local/share");
  if (!dir) return dir;
  return *dir / app_config::kIdentifier;
}

Result<std::filesystem::path> XdgDirs::cache_dir() const {
  auto dir = base("XDG_CACHE_HOME", ".cache");
  if (!dir) return dir;
  return *dir / app_config::kIdentifier;
}

Result<std::filesystem::path> XdgDirs::config_home() const {
  // Not keyed by the identifier: callers work below the shared config folder.
  return base("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path XdgDirs::runtime_dir(unsigned uid) const {
  if (auto dir = absolute_value(env, "XDG_RUNTIME_DIR")) return *dir / app_config::kIdentifier;
  // A relative or missing TMPDIR gives /tmp; uid 1000 then gives /tmp/<identifier>-1000.
  const std::filesystem::path tmp = absolute_value(env, "TMPDIR").value_or("/tmp");
  return tmp / (std::string(app_config::kIdentifier) + "-" + std::to_string(uid));
}

}  // namespace tandrel::shell
