#include "modules/web_filter/hosts_rewrite_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <limits>

#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/file_writes.hpp"
#include "platform/private_dirs.hpp"
#include "platform/rename_no_replace.hpp"

namespace tandrel::modules::hosts {
namespace {

namespace fs = std::filesystem;

// First line of every copy; the second gives the three lengths.
constexpr std::string_view kMagic = "tandrel hosts rewrite 1\n";

TandrelError io_error(std::error_code ec) {
  return TandrelError::io(ec);
}

std::optional<std::size_t> read_length(std::string_view& text, char after) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() ||
      *end != after) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return value;
}

void sync_folder_of(const std::string& path) {
  auto folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  platform::sync_folder(folder.string());
}

}  // namespace

RewriteJournal::RewriteJournal(std::string bytes, std::size_t path_length, std::size_t old_length,
                               std::size_t new_length)
    : bytes_(std::move(bytes)),
      header_length_(bytes_.size() - path_length - old_length - new_length),
      path_length_(path_length),
      old_length_(old_length),
      new_length_(new_length) {}

Status save_rewrite_journal(const HostsFiles& files, std::string_view old_text,
                            std::string_view new_text) {
  // The copy holds the hosts file, which anyone may read, but it lives
  // among the program's own files, which are private.
  const auto folder = fs::path(files.journal).parent_path();
  if (!folder.empty()) {
    if (auto ec = platform::create_private_directories(folder)) return fail(io_error(ec));
  }
  const std::string lengths = std::to_string(files.hosts.size()) + " " +
                              std::to_string(old_text.size()) + " " +
                              std::to_string(new_text.size()) + "\n";
  const std::array<std::string_view, 5> pieces = {kMagic, lengths, files.hosts, old_text, new_text};
  if (auto failed =
          platform::replace_file_atomically(files.journal, pieces, platform::kPrivateFileMode)) {
    return fail(io_error(failed));
  }
  return {};
}

Result<SavedJournal> load_rewrite_journal(const std::string& journal_path) {
  auto bytes = platform::read_bounded_file(
      journal_path, {.max_bytes = std::numeric_limits<std::size_t>::max(), .follow_links = false});
  const SavedJournal damaged{.absent = false, .damaged = true, .journal = std::nullopt};
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return SavedJournal{.absent = true, .damaged = false, .journal = std::nullopt};
    }
    // A link in the copy's place is not a copy this program wrote (it
    // writes a plain file); removing it removes the link alone.
    if (bytes.error() == std::errc::too_many_symbolic_link_levels) return damaged;
    return fail(io_error(bytes.error()));
  }
  std::string_view rest = *bytes;
  if (!rest.starts_with(kMagic)) return damaged;
  rest.remove_prefix(kMagic.size());
  const auto path_length = read_length(rest, ' ');
  const auto old_length = path_length ? read_length(rest, ' ') : std::nullopt;
  const auto new_length = old_length ? read_length(rest, '\n') : std::nullopt;
  // The lengths must account for every byte after the header, exactly.
  if (!new_length || *path_length > rest.size() || *old_length > rest.size() - *path_length ||
      *new_length != rest.size() - *path_length - *old_length) {
    return damaged;
  }
  return SavedJournal{
      .journal = RewriteJournal(std::move(*bytes), *path_length, *old_length, *new_length)};
}

Status drop_rewrite_journal(const std::string& journal_path) {
  if (::unlink(journal_path.c_str()) != 0 && errno != ENOENT) {
    return fail(io_error(std::error_code(errno, std::system_category())));
  }
  sync_folder_of(journal_path);
  return {};
}

Result<std::string> keep_unused_rewrite_journal(const std::string& journal_path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = journal_path + "-cut-short-not-used-" + stamp;
  // Renamed in one step, never over a name that exists (two in one second
  // get a number) and never through a link in the copy's place.
  for (int n = 1; n <= 100; ++n) {
    const std::string kept = n == 1 ? base : base + "-" + std::to_string(n);
    if (platform::rename_no_replace(AT_FDCWD, journal_path.c_str(), AT_FDCWD, kept.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail(io_error(std::error_code(errno, std::system_category())));
    }
    sync_folder_of(journal_path);
    return kept;
  }
  return fail(io_error(std::make_error_code(std::errc::file_exists)));
}

}  // namespace tandrel::modules::hosts
