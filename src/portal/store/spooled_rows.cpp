/*
 * Writes rows of text cells to an unnamed temporary file and reads them back in order. `make`
 * opens the file in $TMPDIR or /tmp and wraps its descriptor in a stdio stream. `add` appends each
 * row, with unit separators between cells and a line feed at the end. `each` flushes, rewinds and
 * splits each line back into cells. The stream closes with the object, and a moved-from object
 * holds none.
 */
#include "portal/store/spooled_rows.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tandrel::portal {
namespace {

constexpr char kCellEnd = '\x1f';
constexpr char kRowEnd = '\n';

TandrelError spool_error(const std::string& what, int error_number) {
  return TandrelError::other("the listing's temporary file " + what + ": " +
                             std::strerror(error_number));
}

std::string spool_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used; a relative or empty one falls back to /tmp.
  return tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

// Unnamed from the start where the file system can (O_TMPFILE); elsewhere
// named for as long as it takes to remove the name again.
int open_unnamed(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // The named fallback is tried only when O_TMPFILE is refused (EOPNOTSUPP, or EISDIR where the
  // flag is not understood); any other failure returns -1 with errno set.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string name = folder + "/tandrel-portal-listing-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  // Removing the name at once leaves the file reachable only through the descriptor.
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

Result<SpooledRows> SpooledRows::make() {
  const std::string folder = spool_folder();
  const int fd = open_unnamed(folder);
  if (fd < 0) return fail(spool_error("in " + folder + " cannot be made", errno));
  std::FILE* file = ::fdopen(fd, "w+");
  if (!file) {
    // Saved before close, which may change errno.
    const int error_number = errno;
    ::close(fd);
    return fail(spool_error("cannot be opened", error_number));
  }
  return SpooledRows(file);
}

SpooledRows::~SpooledRows() {
  if (file_) std::fclose(file_);
}

// The source is left with a null stream, so its destructor closes nothing.
SpooledRows::SpooledRows(SpooledRows&& other) noexcept : file_(other.file_) {
  other.file_ = nullptr;
}

Status SpooledRows::add(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Separators go only between cells. An empty vector writes a bare line feed, which `each`
    // reads back as one empty cell.
    if (i > 0) std::fputc(kCellEnd, file_);
    std::fwrite(cells[i].data(), 1, cells[i].size(), file_);
  }
  std::fputc(kRowEnd, file_);
  // Checked once per row: a write that failed leaves the stream's error set.
  if (std::ferror(file_)) return fail(spool_error("cannot be written", errno));
  return {};
}

Status SpooledRows::each(const std::function<bool(const std::vector<std::string>&)>& row) {
  // Rows may still sit in the stdio buffer, so they are flushed before seeking back to the start.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    return fail(spool_error("cannot be written", errno));
  }
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::vector<std::string> cells;
  ssize_t got = 0;
  while ((got = ::getline(&buffer, &capacity, file_)) > 0) {
    std::string_view line(buffer, static_cast<std::size_t>(got));
    if (line.back() == kRowEnd) line.remove_suffix(1);
    cells.clear();
    for (;;) {
      const auto end = line.find(kCellEnd);
      // With npos, substr takes the rest. For example, "a␟b" yields "a" and "b", and "a␟" yields
      // "a" and an empty cell.
      cells.emplace_back(line.substr(0, end));
      if (end == std::string_view::npos) break;
      line.remove_prefix(end + 1);
    }
    if (!row(cells)) break;
  }
  // getline returns -1 both at end of file and on error, so ferror tells them apart.
  const bool failed = std::ferror(file_) != 0;
  const int error_number = errno;
  std::free(buffer);
  if (failed) return fail(spool_error("cannot be read", error_number));
  return {};
}

}  // namespace tandrel::portal
