// How the hosts file is rewritten, and why in this order.
//
// The file is changed in place (see the header), so there is no moment at
// which a complete new file replaces the old one: if the program dies in the
// middle (killed, crashed), the file keeps whatever bytes were written so
// far. The order of the writes is chosen so that every such in-between state
// still holds the user's own text unchanged and reads as that text plus, at
// most, blank lines and one well-formed block:
//
// - The new content is "user text" + "block". When the file already begins
//   with exactly that user text (every rewrite after the first, since the
//   block always sits at the end), the user's bytes are never written at
//   all: only the region after them changes, and the file never gets
//   shorter than the user's text. A kill, or a power loss, cannot touch them.
// - In that region the old block is first turned into blank lines: its body
//   first (the markers around it keep it one block), then its end marker,
//   then its begin marker (a begin marker with nothing but blank lines after
//   it is dropped on the next reading). Then the region is grown with blank
//   lines to the new size, the new begin marker is written, then the new end
//   marker, and only then the new body between them. Blank lines at the end
//   of the file are dropped on the next reading, so each state in between
//   reads as the user's text with either the old block, the new block (its
//   body partly written), or no block. The markers are each written with one
//   small write, which a kill does not split unless it crosses a page.
// - Only when the user's text itself has to change (the first rewrite of a
//   file with "\r\n" line endings, trailing blank lines, a block in the
//   middle or lines after it) are the bytes from the first difference on
//   written over directly. A kill in that write would leave the new
//   beginning followed by the old end, and every later rewrite would take
//   that for the user's own text. So both texts are first saved in the
//   journal (see hosts_rewrite_journal.hpp), synced, and dropped only once
//   the new text is synced. Until then every byte of the file is the old
//   text's or the new text's byte at that place; the next start or switch
//   finds the copy and writes the old text back before anything else.
// Whatever the path, the file is truncated only at the end and then synced.
// When a write fails, the original bytes are written back.

#include "modules/web_filter/hosts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "modules/module_text.hpp"
#include "modules/web_filter/hosts_block.hpp"
#include "platform/bounded_file.hpp"
#include "platform/utf8_check.hpp"

namespace tandrel::modules::hosts {
namespace {

TandrelError errno_error(int err) {
  return TandrelError::io(std::error_code(err, std::system_category()));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes into an open file and remembers how far back it changed anything,
// so that a failure can put the original bytes back.
class InPlaceEditor {
 public:
  InPlaceEditor(int fd, std::string_view original)
      : fd_(fd), original_(original), size_(original.size()) {}

  std::size_t size() const { return size_; }

  // All of `bytes` at `offset`: short writes and interruptions are resumed.
  Status write_at(std::size_t offset, std::string_view bytes) {
    if (bytes.empty()) return {};
    first_touched_ = std::min(first_touched_, offset);
    while (!bytes.empty()) {
      const auto n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(errno));
      }
      if (n == 0) return fail(errno_error(EIO));
      const auto written = static_cast<std::size_t>(n);
      offset += written;
      bytes.remove_prefix(written);
      size_ = std::max(size_, offset);
    }
    return {};
  }

  // `count` line feeds at `offset`: blank lines.
  Status blank(std::size_t offset, std::size_t count) {
    static const std::array<char, 64 * 1024> kLineFeeds = [] {
      std::array<char, 64 * 1024> a{};
      a.fill('\n');
      return a;
    }();
    while (count > 0) {
      const auto n = std::min(count, kLineFeeds.size());
      if (auto ok = write_at(offset, {kLineFeeds.data(), n}); !ok) return ok;
      offset += n;
      count -= n;
    }
    return {};
  }

  Status truncate(std::size_t size) {
    first_touched_ = std::min(first_touched_, size);
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return fail(errno_error(errno));
    }
    size_ = size;
    return {};
  }

  Status sync() {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return fail(errno_error(errno));
    }
    return {};
  }

  // Best effort: the original bytes from the first change on, the original
  // length, synced. Errors here change nothing about the reported one; the
  // answer says whether the original is back whole.
  bool restore() {
    if (first_touched_ >= original_.size() && size_ == original_.size()) return true;
    const auto from = std::min(first_touched_, original_.size());
    return write_at(from, original_.substr(from)) && truncate(original_.size()) && sync();
  }

 private:
  int fd_;
  std::string_view original_;
  std::size_t size_;
  std::size_t first_touched_ = static_cast<std::size_t>(-1);
};

struct Line {
  std::size_t begin;  // offset of the first byte
  std::size_t end;    // offset of its "\n", or of the end of the text
};

// Turns everything after the user's text into blank lines, in an order that
// keeps any block there whole until it is all blank (see the top of the file).
Status blank_old_region(InPlaceEditor& editor, std::string_view current, std::size_t from) {
  std::vector<Line> begins;
  std::vector<Line> ends;
  std::vector<Line> others;  // runs of lines that are not markers
  bool in_run = false;
  for (std::size_t pos = from; pos < current.size();) {
    const auto nl = current.find('\n', pos);
    const Line line{pos, nl == std::string_view::npos ? current.size() : nl};
    const auto trimmed = trim_white_space(current.substr(line.begin, line.end - line.begin));
    if (trimmed == kBeginMarker) {
      begins.push_back(line);
      in_run = false;
    } else if (trimmed == kEndMarker) {
      ends.push_back(line);
      in_run = false;
    } else if (line.end > line.begin) {
      if (in_run) {
        others.back().end = line.end;
      } else {
        others.push_back(line);
        in_run = true;
      }
    }
    pos = line.end + 1;
  }
  for (const auto* group : {&others, &ends, &begins}) {
    for (const auto& line : *group) {
      if (auto ok = editor.blank(line.begin, line.end - line.begin); !ok) return ok;
    }
  }
  return {};
}

// The usual rewrite: the file already begins with the user's text, which is
// left untouched; only the block region after it changes.
Status rewrite_block_region(InPlaceEditor& editor, std::string_view current, std::string_view next,
                            std::size_t user_length) {
  if (current.size() < user_length) {
    // The user's text lacked its final line feed.
    auto ok =
        editor.write_at(current.size(), next.substr(current.size(), user_length - current.size()));
    if (!ok) return ok;
  } else if (current.size() > user_length) {
    if (auto ok = blank_old_region(editor, current, user_length); !ok) return ok;
  }
  if (next.size() > editor.size()) {
    if (auto ok = editor.blank(editor.size(), next.size() - editor.size()); !ok) return ok;
  }
  if (next.size() > user_length) {
    const auto begin = next.find(kBeginMarker, user_length);
    const auto end = next.rfind(kEndMarker);
    const auto body = begin + kBeginMarker.size() + 1;
    if (auto ok = editor.write_at(begin, kBeginMarker); !ok) return ok;
    if (auto ok = editor.write_at(end, kEndMarker); !ok) return ok;
    if (auto ok = editor.write_at(body, next.substr(body, end - body)); !ok) return ok;
  }
  if (editor.size() > next.size()) return editor.truncate(next.size());
  return {};
}

// The user's text changes too: everything from the first differing byte on.
Status rewrite_from_first_difference(InPlaceEditor& editor, std::string_view current,
                                     std::string_view next) {
  const auto diff = std::mismatch(current.begin(), current.end(), next.begin(), next.end());
  const auto from = static_cast<std::size_t>(diff.second - next.begin());
  if (auto ok = editor.write_at(from, next.substr(from)); !ok) return ok;
  if (editor.size() > next.size()) return editor.truncate(next.size());
  return {};
}

// Whether the file can be what a rewrite between the two texts left: every
// byte is the old or the new text's byte at that place (writes go in order,
// but a power loss may keep any of the pages), and the length lies between
// the two (the file is truncated only at the end).
bool is_mix_of(std::string_view file, std::string_view old_text, std::string_view new_text) {
  if (file.size() < std::min(old_text.size(), new_text.size()) ||
      file.size() > std::max(old_text.size(), new_text.size())) {
    return false;
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    const bool old_byte = i < old_text.size() && file[i] == old_text[i];
    const bool new_byte = i < new_text.size() && file[i] == new_text[i];
    if (!old_byte && !new_byte) return false;
  }
  return true;
}

Result<int> open_for_rewrite(const std::string& path, bool existed) {
  // A file that was missing is created here, and only here: O_EXCL makes
  // sure that a failure removes nothing but the file this call made.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (existed ? 0 : O_CREAT | O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(errno_error(errno));
  FileDescriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(TandrelError::io("not a regular file"));
  return file.release();
}

// The user's text changes: the old and the new text are saved before the
// file is touched, and dropped once it holds the new text, synced.
Status rewrite_with_journal(InPlaceEditor& editor, const HostsFiles& files,
                            std::string_view current, std::string_view next) {
  if (auto saved = save_rewrite_journal(files, current, next); !saved) return saved;
  Status written = rewrite_from_first_difference(editor, current, next);
  if (written) written = editor.sync();
  if (!written) {
    // The copy goes only with the old text whole again; else the next
    // start or switch puts it back.
    if (editor.restore()) (void)drop_rewrite_journal(files.journal);
    return written;
  }
  // Not dropped (a read-only folder since?): the next start or switch
  // finds the file whole and drops the copy then.
  (void)drop_rewrite_journal(files.journal);
  return {};
}

bool starts_with_user_text(std::string_view current, std::string_view next,
                           std::size_t user_length) {
  const auto n = std::min(current.size(), user_length);
  return current.substr(0, n) == next.substr(0, n);
}

}  // namespace

Result<HostsFile> read_hosts_file(const std::string& path,
                                  const std::function<std::size_t(std::size_t)>& room_after) {
  // The file is the system's, so it is read whole whatever its size; the
  // reader still never blocks on a FIFO put in its place.
  auto bytes = platform::read_bounded_file(
      path, {.max_bytes = std::numeric_limits<std::size_t>::max(), .room_after = room_after});
  if (!bytes) {
    const auto& ec = bytes.error();
    if (ec == std::errc::no_such_file_or_directory) return HostsFile{};
    if (ec == std::errc::is_a_directory || ec == std::errc::invalid_argument) {
      return fail(TandrelError::io("not a regular file"));
    }
    return fail(TandrelError::io(ec));
  }
  if (!platform::is_valid_utf8(*bytes)) {
    return fail(TandrelError::io("stream did not contain valid UTF-8"));
  }
  return HostsFile{.bytes = std::move(*bytes), .exists = true};
}

Status rewrite_hosts_file(const HostsFiles& files, std::string_view current, bool existed,
                          std::string_view next, std::size_t user_length) {
  auto opened = open_for_rewrite(files.hosts, existed);
  if (!opened) return fail(opened.error());
  FileDescriptor file(*opened);

  InPlaceEditor editor(file.get(), current);
  user_length = std::min(user_length, next.size());
  if (!starts_with_user_text(current, next, user_length)) {
    // (A missing file is empty, so it always takes the path below.)
    return rewrite_with_journal(editor, files, current, next);
  }
  Status written = rewrite_block_region(editor, current, next, user_length);
  if (written) written = editor.sync();
  if (!written) {
    if (existed) {
      editor.restore();
    } else {
      ::unlink(files.hosts.c_str());
    }
  }
  return written;
}

Result<Recovered> recover_interrupted_rewrite(const HostsFiles& files) {
  auto saved = load_rewrite_journal(files.journal);
  if (!saved) return fail(saved.error());
  if (saved->absent) return Recovered{};
  // The copy is kept, not dropped: the warning about it names it, and it is
  // what the user may want to look at before removing it.
  const auto left_as_it_is = [&]() -> Result<Recovered> {
    auto kept = keep_unused_rewrite_journal(files.journal);
    if (!kept) return fail(kept.error());
    return Recovered{.what = Recovery::LeftAsItIs, .kept_copy = std::move(*kept)};
  };
  if (saved->damaged || saved->journal->hosts_path() != files.hosts) return left_as_it_is();
  const auto& journal = *saved->journal;

  // Read as bytes: a cut can fall inside a character, so a torn file need
  // not be UTF-8 text.
  auto bytes = platform::read_bounded_file(files.hosts,
                                           {.max_bytes = std::numeric_limits<std::size_t>::max()});
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return left_as_it_is();
    return fail(TandrelError::io(bytes.error()));
  }
  const std::string_view file = *bytes;
  if (file == journal.old_text() || file == journal.new_text()) {
    if (auto dropped = drop_rewrite_journal(files.journal); !dropped) return fail(dropped.error());
    return Recovered{.what = Recovery::AlreadyWhole, .kept_copy = {}};
  }
  if (!is_mix_of(file, journal.old_text(), journal.new_text())) return left_as_it_is();

  // Writing the old text back from the first difference keeps every state
  // in between a mix of the two, so a kill here is recovered the same way.
  auto opened = open_for_rewrite(files.hosts, /*existed=*/true);
  if (!opened) return fail(opened.error());
  FileDescriptor fd(*opened);
  InPlaceEditor editor(fd.get(), file);
  Status written = rewrite_from_first_difference(editor, file, journal.old_text());
  if (written) written = editor.sync();
  if (!written) return fail(written.error());
  if (auto dropped = drop_rewrite_journal(files.journal); !dropped) return fail(dropped.error());
  return Recovered{.what = Recovery::RestoredOldText, .kept_copy = {}};
}

}  // namespace tandrel::modules::hosts
