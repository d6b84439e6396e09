/*
 * Loads the GTK bookmarks file once per session into numbered lines, answers favourites queries
 * from memory, and writes the whole list back on each change. Ids run from 1 in file order at
 * open, and later inserts take ids after them, so an id is never reused within a session. Between
 * begin_changes and end_changes, saves are put off and done once.
 */
#include "platform/linux/gtk_bookmarks_favorites.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/linux/file_url_text.hpp"

namespace tandrel::platform {
namespace {

// Files above 4 MiB make open return nullptr.
constexpr std::uintmax_t kMaxBookmarksFile = 4 << 20;
// Paths that would not fit the system's 1,024-byte path buffer do not resolve.
constexpr std::size_t kMaxPathBytes = 1023;

// The id stays the same while removals change the line's position.
struct Line {
  FavoritesSession::Item id;
  std::string text;
};

class GtkBookmarksSession final : public FavoritesSession {
 public:
  GtkBookmarksSession(std::filesystem::path file, std::vector<Line> lines)
      : file_(std::move(file)), lines_(std::move(lines)), next_id_(lines_.size() + 1) {}

  std::optional<std::vector<Item>> snapshot() override {
    std::vector<Item> items;
    for (const auto& line : lines_) items.push_back(line.id);
    return items;
  }

  std::optional<std::string> resolved_path(Item item) override {
    const Line* line = find(item);
    if (!line) return std::nullopt;
    const std::string_view text = line->text;
    // The URI ends at the first space, and the label is everything after it. A line with no space
    // is all URI.
    const auto uri = text.substr(0, text.find(' '));
    if (uri.substr(0, 7) != "file://") return std::nullopt;
    auto path = linux_standin::path_of_file_url(uri);
    if (!path || path->size() > kMaxPathBytes) return std::nullopt;
    struct stat st {};
    // stat follows symbolic links, so a bookmark whose target is gone does not resolve.
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    return path;
  }

  std::optional<std::string> display_name(Item item) override {
    const Line* line = find(item);
    if (!line) return std::nullopt;
    const auto space = line->text.find(' ');
    if (space == std::string::npos || space + 1 == line->text.size()) return std::nullopt;
    return line->text.substr(space + 1);
  }

  void remove(Item item) override {
    // An unknown id removes nothing, but the list is still saved.
    std::erase_if(lines_, [item](const Line& l) { return l.id == item; });
    changed();
  }

  Insert insert_last(const std::string& name, const std::string& path) override {
    const auto absolute = linux_standin::absolute_path(path);
    // A relative path is made absolute against the working directory.
    if (!absolute) return Insert::BadPath;
    // One bookmark per line: a name with a line break cannot be stored.
    if (name.find_first_of("\r\n") != std::string::npos) return Insert::Refused;
    std::string text = linux_standin::file_url_of_absolute_path(*absolute);
    if (!name.empty()) text += ' ' + name;
    lines_.push_back({next_id_++, std::move(text)});
    // If the save fails, the line is dropped, so memory matches the file. The id stays used. While
    // changes are held, changed() reports success before anything is written.
    if (!changed()) {
      lines_.pop_back();
      return Insert::Refused;
    }
    return Insert::Added;
  }

  void begin_changes() override { holding_ = true; }

  bool end_changes() override {
    holding_ = false;
    if (!unsaved_) return true;
    // The flag is cleared before saving, so a failed save is reported only once, by this call.
    unsaved_ = false;
    return save();
  }

 private:
  const Line* find(Item item) const {
    for (const auto& line : lines_) {
      if (line.id == item) return &line;
    }
    return nullptr;
  }

  // Stores the list now, or marks it for end_changes while changes are held.
  bool changed() {
    if (holding_) {
      unsaved_ = true;
      return true;
    }
    return save();
  }

  bool save() {
    std::string content;
    for (const auto& line : lines_) content += line.text + '\n';
    std::error_code ec;
    // The gtk-3.0 folder may not exist yet.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return false;
    // A true result from replace_file_atomically counts as a failure.
    return !replace_file_atomically(file_, content);
  }

  std::filesystem::path file_;
  std::vector<Line> lines_;
  Item next_id_;
  bool holding_ = false;
  bool unsaved_ = false;
};

}  // namespace

std::unique_ptr<FavoritesSession> GtkBookmarksFavorites::open() {
  const auto home = env_->get("HOME");
  if (!home || home->empty()) return nullptr;
  const std::filesystem::path file = std::filesystem::path(*home) / ".config/gtk-3.0/bookmarks";

  std::vector<Line> lines;
  std::error_code ec;
  // A missing file gives an empty list. Any other status error gives nullptr.
  const auto status = std::filesystem::status(file, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) return nullptr;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxBookmarksFile) return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // CRLF endings are accepted and blank lines are dropped, so the next save writes LF-only
      // lines with no blanks.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back({lines.size() + 1, std::move(line)});
      start = end + 1;
    }
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return nullptr;
  }
  return std::make_unique<GtkBookmarksSession>(file, std::move(lines));
}

}  // namespace tandrel::platform
