#pragma once
// Absolute system paths the program touches (/etc/hosts, /usr/bin/open,
// /Applications, the provisioning file, ...). On Linux TANDREL_SYSROOT
// re-roots every one of them so tests never touch the real system.

#include <string>
#include <string_view>

namespace tandrel::platform {

class Env;

class SystemPaths {
 public:
  SystemPaths() = default;
  explicit SystemPaths(std::string sysroot) : sysroot_(std::move(sysroot)) {}
  // Reads TANDREL_SYSROOT (Linux builds only; unset or empty = real root).
  static SystemPaths from_env(const Env& env);

  // The path to use for an absolute system path.
  std::string resolve(std::string_view absolute_path) const;
  const std::string& sysroot() const { return sysroot_; }

 private:
  std::string sysroot_;
};

}  // namespace tandrel::platform
