#pragma once
// A temp machine for the switch benchmarks: HOME with a Dock preference
// file, a system root with a hosts file, and the macOS tools as /bin/true
// first (and alone) on PATH. Everything lives under one /tmp folder that
// goes with the object.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_folder.hpp"

namespace tandrel::bench {

// The sections of a typical Work profile other than the web shortcuts and
// the blocked domains, as members of a JSON object (no braces), so every
// module takes part in a benchmarked switch.
inline constexpr const char* kWorkSections = R"(
  "wallpaper":{"source":"color","value":"#336699"},
  "theme":{"appearance":"dark"},
  "taskbar_pins":[{"name":"Mail","path":"/Applications/Mail.app"}],
  "explorer_favourites":[{"name":"Work","path":"/tmp"}],
  "browser":{"browser":"firefox","profile":"work"},
  "network":{"default_printer":"Office"})";

struct TempMachine {
  TempMachine() {
    root = make_temp_folder("tandrel-bench");
    namespace fs = std::filesystem;
    fs::create_directories(root / "home/Library/Preferences");
    fs::create_directories(root / "sys/etc");
    std::ofstream(root / "sys/etc/hosts") << "127.0.0.1 localhost\n";
    std::ofstream(root / "home/Library/Preferences/com.apple.dock.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "sys/usr/bin");
    for (const char* tool : {"defaults", "osascript", "lpstat", "lpoptions", "scutil"}) {
      fs::create_symlink("/bin/true", root / "bin" / tool);
    }
    for (const char* tool : {"killall", "open"}) {
      fs::create_symlink("/bin/true", root / "sys/usr/bin" / tool);
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("PATH", (root / "bin").c_str(), 1);
    ::setenv("TANDREL_SYSROOT", (root / "sys").c_str(), 1);
  }
  ~TempMachine() {
    std::error_code ec;
    if (root.string().starts_with("/tmp/tandrel-bench-")) std::filesystem::remove_all(root, ec);
  }
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  std::filesystem::path root;
};

}  // namespace tandrel::bench
