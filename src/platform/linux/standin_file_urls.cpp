/*
 * Converts paths to file URLs and back through the linux_standin helpers, and builds bookmarks
 * that hold only the absolute path of a file that exists at call time.
 */
#include "platform/linux/standin_file_urls.hpp"

#include <sys/stat.h>

#include "platform/linux/file_url_text.hpp"

namespace tandrel::platform {

std::optional<std::string> StandinFileUrls::absolute_file_url(const std::string& path) {
  const auto absolute = linux_standin::absolute_path(path);
  if (!absolute) return std::nullopt;
  std::string url = linux_standin::file_url_of_absolute_path(*absolute);
  struct stat st {};
  // Folders get a trailing '/'. If stat fails, the URL is still returned, without the slash.
  if (::stat(absolute->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && url.back() != '/') url += '/';
  return url;
}

std::optional<std::string> StandinFileUrls::url_path(const std::string& url) {
  return linux_standin::path_of_file_url(url);
}

std::optional<std::vector<std::uint8_t>> StandinFileUrls::minimal_bookmark(
    const std::string& path) {
  const auto absolute = linux_standin::absolute_path(path);
  if (!absolute) return std::nullopt;
  struct stat st {};
  // A path that can't be stat'ed gets no bookmark.
  if (::stat(absolute->c_str(), &st) != 0) return std::nullopt;
  std::vector<std::uint8_t> blob{'b', 'o', 'o', 'k'};
  const auto length = static_cast<std::uint32_t>(absolute->size());
  // The least significant byte goes first. For "/tmp/a" (6 bytes) the blob is "book", 06 00 00 00,
  // "/tmp/a".
  for (int shift = 0; shift < 32; shift += 8) {
    blob.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
  }
  blob.insert(blob.end(), absolute->begin(), absolute->end());
  return blob;
}

}  // namespace tandrel::platform
