#pragma once
// A fresh folder under the system's temp folder for one benchmark's files.
// A benchmark that cannot have one stops at once rather than write
// elsewhere.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tandrel::bench {

// PREFIX-XXXXXX under the temp folder, made 0700.
inline std::filesystem::path make_temp_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace tandrel::bench
