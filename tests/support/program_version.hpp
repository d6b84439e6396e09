#pragma once
// The program's version as the build sets it (the project version), and a
// release version newer than it, for tests of what the program shows and
// what its updater offers; none of them holds a copy of the number.

#include <string>

#include "tandrel_version.hpp"

namespace tandrel::test {

inline std::string program_version() {
  return std::string(build_settings::kVersion);
}

// The next major release: always newer than the program.
inline std::string newer_release_version() {
  const std::string version = program_version();
  return std::to_string(std::stoull(version.substr(0, version.find('.'))) + 1) + ".0.0";
}

}  // namespace tandrel::test
