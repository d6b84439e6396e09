/*
 * Builds the text of an XDG desktop entry that starts the program at login, and writes it into the
 * autostart folder. autostart_entry checks the path and assembles the entry, using exec_value to
 * quote the path for the Exec line. XdgAutostart::enable then gets the entry text, creates the
 * folder and atomically replaces the file.
 */
#include "shell/launch_at_login.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "shell/app_config.hpp"

namespace tandrel::shell {
namespace {

// The Exec value for a program without arguments: the path in double
// quotes with ", `, $ and \ escaped, then the value's own escaping of \ and
// the field-code escaping of %.
std::string exec_value(const std::string& path) {
  // There are two layers of escaping, in this order: command-line quoting first, then the value's
  // own escaping of backslash and percent. For /opt/50%/t$ the quoted form is "/opt/50%/t\$" and
  // the final value is "/opt/50%%/t\\$".
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

Result<std::string> autostart_entry(const std::filesystem::path& exe) {
  const std::string path = exe.string();
  if (!exe.is_absolute()) {
    return fail(TandrelError::invalid_config("program path is not absolute: " + path));
  }
  for (const unsigned char c : path) {
    // The byte is read as unsigned, so only bytes below 0x20 and 0x7f are refused; UTF-8 bytes of
    // 0x80 and up pass.
    if (c < 0x20 || c == 0x7f) {
      return fail(TandrelError::invalid_config("program path holds a control character"));
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(app_config::kProductName) +
         "\nComment=" + std::string(app_config::kDescription) + "\nExec=" + exec_value(path) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Status XdgAutostart::enable() {
  auto text = autostart_entry(exe_);
  if (!text) return fail(text.error());
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return fail(TandrelError::io(ec));
  if (auto written = platform::replace_file_atomically(entry_path(), *text)) {
    return fail(TandrelError::io(written));
  }
  return {};
}

}  // namespace tandrel::shell
