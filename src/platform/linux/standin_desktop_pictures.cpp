#include "platform/linux/standin_desktop_pictures.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/private_dirs.hpp"

namespace tandrel::platform {
namespace {

// Cap of 1 MiB (1 << 20 bytes) on any state file that is read.
constexpr std::uintmax_t kMaxStateFile = 1 << 20;

// The whole file; none when it is missing, unreadable or oversized.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  auto bytes = read_bounded_file(file.string(), {.max_bytes = kMaxStateFile});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Ids become file names in folder_, so '/', "." and ".." are refused and an id such as "../x"
// can't reach outside the folder.
bool valid_screen_id(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string without_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> StandinDesktopPictures::screens() {
  const auto text = read_small_file(folder_ / "screens");
  // Only a missing or unreadable file gives "main". An empty file gives no ids, and then
  // main_screen returns none.
  if (!text) return {"main"};
  std::vector<std::string> ids;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // "main\r" from a CRLF file becomes "main", while a line such as "a b" fails the check and is
    // skipped.
    line = without_line_end(line);
    if (valid_screen_id(line)) ids.push_back(line);
  }
  return ids;
}

std::optional<std::string> StandinDesktopPictures::main_screen() {
  auto ids = screens();
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

expected<void, std::string> StandinDesktopPictures::set_picture_url(const std::string& screen,
                                                                    const std::string& file_url) {
  if (!valid_screen_id(screen)) return unexpected<std::string>("no such screen: " + screen);
  // The refusal is checked before any folder is made, so a refused screen leaves nothing written.
  if (auto refusal = read_small_file(folder_ / (screen + ".refuse"))) {
    return unexpected<std::string>(without_line_end(*refusal));
  }
  std::error_code ec = create_private_directories(folder_);
  // The atomic replace runs only once the folder is known to exist.
  if (!ec) ec = replace_file_atomically(folder_ / (screen + ".url"), file_url, kPrivateFileMode);
  if (ec) return unexpected<std::string>("could not record the desktop picture: " + ec.message());
  return {};
}

std::optional<std::string> StandinDesktopPictures::picture_url(const std::string& screen) {
  if (!valid_screen_id(screen)) return std::nullopt;
  return read_small_file(folder_ / (screen + ".url"));
}

}  // namespace tandrel::platform
