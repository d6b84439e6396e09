#pragma once
// Launch at login. Start-up enables it once, on the first run; the page
// cannot reach it. On Linux it is an XDG autostart entry,
// <config home>/autostart/tandrel.desktop, written in one step.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tandrel::shell {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Status enable() = 0;
};

class XdgAutostart final : public LaunchAtLogin {
 public:
  // exe: the program's absolute path, started without arguments.
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path exe)
      : dir_(std::move(autostart_dir)), exe_(std::move(exe)) {}
  // Creates the folder when missing and writes the entry atomically; a
  // failure carries the system's error text.
  Status enable() override;
  std::filesystem::path entry_path() const { return dir_ / "tandrel.desktop"; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path exe_;
};

// Launch at login that cannot be enabled (no usable folder or program path),
// with the reason.
class UnavailableLaunchAtLogin final : public LaunchAtLogin {
 public:
  explicit UnavailableLaunchAtLogin(TandrelError why) : why_(std::move(why)) {}
  Status enable() override { return fail(why_); }

 private:
  TandrelError why_;
};

// The entry's text. Fails for a relative path or one holding a control
// character (which no desktop entry can carry).
Result<std::string> autostart_entry(const std::filesystem::path& exe);

}  // namespace tandrel::shell
