/*
 * Creates a folder path one component at a time with mode 0700, then checks that the full path is
 * a folder.
 */
#include "platform/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace tandrel::platform {

std::error_code create_private_directories(const std::filesystem::path& dir) {
  const std::string text = dir.string();
  if (text.empty() || text.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    prefix /= part;
    // The root, "." and ".." are only added to the prefix and are never passed to mkdir.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    // EEXIST also passes when a file sits at that name. The stat below then reports
    // not_a_directory.
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace tandrel::platform
