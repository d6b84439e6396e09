#include "platform/linux/file_icon_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/private_dirs.hpp"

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
std::map<std::string, std::string> read_record(const fs::path& file) {
  std::map<std::string, std::string> out;
  auto text = read_small_file(file);
  if (!text) return out;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return out;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool FileIconStore::set_custom_icon(const std::string& path, std::string_view image) {
  const CustomIcon icon{path, image};
  return set_custom_icons({&icon, 1}) == 1;
}

std::size_t FileIconStore::set_custom_icons(std::span<const CustomIcon> icons) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  std::map<std::string, std::string> changes;  // file path -> image name
  std::set<std::string> written;               // image names known to be in the folder
  std::size_t accepted = 0;
  for (const auto& icon : icons) {
    const std::string& path = icon.path;
    if (!looks_like_image(icon.image) || path.empty() || path.find('\0') != std::string::npos ||
        !exists_no_follow(path)) {
      continue;
    }
    if (changes.empty()) ec = create_private_directories(folder_);
    std::string name = image_name(icon.image);
    if (!written.contains(name)) {
      if (!fs::exists(folder_ / name, ec) &&
          replace_file_atomically(folder_ / name, icon.image, kPrivateFileMode)) {
        continue;
      }
      written.insert(name);
    }
    changes.insert_or_assign(path, std::move(name));
    ++accepted;
  }
  if (changes.empty()) return 0;

  auto record = read_record(folder_ / kRecordName);
  for (auto& [path, name] : changes) record.insert_or_assign(path, name);
  std::set<std::string> used;
  for (auto it = record.begin(); it != record.end();) {
    if (!exists_no_follow(it->first)) {
      it = record.erase(it);
    } else {
      used.insert(it->second);
      ++it;
    }
  }
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [file, image_file] : record) doc[file] = image_file;
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (replace_file_atomically(folder_ / kRecordName, text, kPrivateFileMode)) return 0;

  std::vector<fs::path> unused;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.ends_with(".img") && !used.contains(file)) unused.push_back(it->path());
  }
  for (const auto& file : unused) fs::remove(file, ec);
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
