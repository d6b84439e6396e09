#include "platform/linux/file_icon_store.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/bounded_file.hpp"
#include "platform/group_commit.hpp"

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFileBytes = 16u << 20;
constexpr const char* kRecordName = "icons.json";

// The whole file; none when it is missing, unreadable or oversized.
std::optional<std::string> read_small_file(const fs::path& file) {
  auto bytes = read_bounded_file(file.string(), {.max_bytes = kMaxFileBytes});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Images are named by their content, so files with the same icon share one.
std::string image_name(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}-{}.img", h, bytes.size());
}

// The record as a map; an unreadable or malformed record counts as empty.
std::unordered_map<std::string, std::string> parse_record(const std::optional<std::string>& text) {
  std::unordered_map<std::string, std::string> out;
  if (!text) return out;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return out;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

std::unordered_map<std::string, std::string> read_record(const fs::path& file) {
  return parse_record(read_small_file(file));
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether files exist, for a batch that names many files of one folder (a
// shortcut folder): a folder holding at least kListFrom of the asked-for
// files is listed once instead of each file being looked up by its whole
// path; the others are looked up one by one, so a large folder holding a
// few of them is never listed.
class ExistingFiles {
 public:
  static constexpr std::size_t kListFrom = 32;

  explicit ExistingFiles(std::span<const FileIcons::CustomIcon> icons) {
    std::map<std::string_view, std::size_t> per_folder;
    for (const auto& icon : icons) ++per_folder[folder_of(icon.path)];
    for (const auto& [folder, count] : per_folder) {
      if (count >= kListFrom) listed_.emplace(std::string(folder), list(std::string(folder)));
    }
  }

  bool contains(const std::string& path) const {
    const auto it = listed_.find(folder_of(path));
    const std::string name = path.substr(path.rfind('/') + 1);
    if (it == listed_.end() || !it->second || name.empty()) return exists_no_follow(path);
    return it->second->contains(name);
  }

 private:
  // Everything up to the last slash; empty for a name without one.
  static std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }

  // None when the folder cannot be listed: its files are then looked up.
  static std::optional<std::unordered_set<std::string>> list(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::unordered_set<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace(entry->d_name);
    ::closedir(dir);
    return names;
  }

  std::map<std::string, std::optional<std::unordered_set<std::string>>, std::less<>> listed_;
};

bool is_image_name(std::string_view name) {
  return name.ends_with(".img") && !name.starts_with(".");
}

// The images in the folder, listed once per batch instead of looked up one
// by one.
std::unordered_set<std::string> images_in(const fs::path& folder) {
  std::unordered_set<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_image_name(entry->d_name)) out.emplace(entry->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

bool FileIconStore::set_custom_icon(const std::string& path, std::string_view image) {
  const CustomIcon icon{path, image};
  return set_custom_icons({&icon, 1}) == 1;
}

// New images and the record go into place as one group: the images first,
// so that the record, even right after a crash, names only images that
// exist; images no file uses any more go only once the record is in place.
std::size_t FileIconStore::set_custom_icons(std::span<const CustomIcon> icons) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, std::string> changes;  // file path -> image name
  std::unordered_set<std::string> images = images_in(folder_);
  const ExistingFiles existing(icons);
  FileGroupCommit group;
  std::size_t accepted = 0;
  for (const auto& icon : icons) {
    const std::string& path = icon.path;
    if (!looks_like_image(icon.image) || path.empty() || path.find('\0') != std::string::npos ||
        !existing.contains(path)) {
      continue;
    }
    std::string name = image_name(icon.image);
    if (!images.contains(name)) {
      if (group.stage(folder_ / name, icon.image, 0600, StageTarget::KnownNew)) continue;
      images.insert(name);
    }
    changes.insert_or_assign(path, std::move(name));
    ++accepted;
  }
  if (changes.empty()) return 0;

  auto record = read_record(folder_ / kRecordName);
  // The record is written again only when this batch changes it.
  bool changed = false;
  for (auto it = record.begin(); it != record.end();) {
    // The batch's own files were looked at above.
    if (!changes.contains(it->first) && !exists_no_follow(it->first)) {
      it = record.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (auto& [path, name] : changes) {
    const auto [it, added] = record.try_emplace(path, name);
    if (added) {
      changed = true;
    } else if (it->second != name) {
      it->second = std::move(name);
      changed = true;
    }
  }
  std::unordered_set<std::string> used;
  for (const auto& entry : record) used.insert(entry.second);
  if (changed) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [file, image_file] : record) doc[file] = image_file;
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (group.stage(folder_ / kRecordName, text)) return 0;
  }
  if (!group.commit().empty()) return 0;

  std::error_code ec;
  for (const auto& image : images) {
    if (!used.contains(image)) fs::remove(folder_ / image, ec);
  }
  return accepted;
}

std::optional<std::string> FileIconStore::custom_icon(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto record = read_record(folder_ / kRecordName);
  const auto it = record.find(path);
  if (it == record.end() || it->second.find('/') != std::string::npos ||
      !it->second.ends_with(".img")) {
    return std::nullopt;
  }
  return read_small_file(folder_ / it->second);
}

}  // namespace tandrel::platform
