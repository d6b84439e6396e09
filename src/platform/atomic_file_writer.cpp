/*
 * The writer runs open, write, view and commit in that order. fd_ is non-negative exactly while it
 * owns an uncommitted temporary file, and discard, which the destructor calls, unmaps it, closes
 * it and unlinks it.
 */
#include "platform/atomic_file_writer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/atomic_temp_files.hpp"
#include "platform/file_writes.hpp"

namespace tandrel::platform {
AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : target_given_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() {
  // After a commit fd_ is -1, so the renamed file is left alone.
  discard();
}

void AtomicFileWriter::unmap() {
  // size_ is the mapped length, because no write can follow view.
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
  mapping_ = nullptr;
}

void AtomicFileWriter::discard() {
  unmap();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
  }
}

std::error_code AtomicFileWriter::open() {
  // A second open would lose track of the first temporary file, which then could never be removed.
  if (fd_ >= 0) return std::make_error_code(std::errc::operation_in_progress);
  const std::string given = target_given_.string();
  if (given.empty() || given.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  target_ = link_target_or_self(given);
  const std::filesystem::path target_path(target_);
  folder_ = target_path.parent_path().string();
  if (folder_.empty()) folder_ = ".";
  const std::string base = target_path.filename().string();
  struct stat old {};
  existed_ = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Leftovers of writers killed before their rename go first: after a
  // killed install one is as large as a release.
  remove_stale_atomic_temp_files(folder_);

  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = folder_ + "/" + atomic_temp_name(base, ::getpid(), counter.fetch_add(1));
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 existed_ ? 0600 : 0666);
    if (fd_ < 0 && errno != EEXIST) return last_errno();
  }
  if (fd_ < 0) return std::make_error_code(std::errc::file_exists);
  // A writer whose commit cleared fd_ may open again, so the counters start over here.
  size_ = 0;
  viewed_ = false;
  return {};
}

std::error_code AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0 || viewed_) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    // A short write loops for the rest and EINTR retries; size_ counts only bytes actually
    // written.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code AtomicFileWriter::view(std::string_view& bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // Set before anything can fail, so even an empty or failed view blocks later writes that would
  // outgrow a mapping.
  viewed_ = true;
  // mmap refuses a zero length, so an empty file yields an empty view without mapping.
  if (size_ == 0) {
    bytes = {};
    return {};
  }
  // One mapping serves every later view, since the size can no longer change.
  if (mapping_ == nullptr) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) return last_errno();
    mapping_ = mapped;
  }
  bytes = std::string_view(static_cast<const char*>(mapping_), size_);
  return {};
}

std::error_code AtomicFileWriter::commit() {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // Any view becomes invalid here.
  unmap();
  std::error_code ec;
  struct stat old {};
  // The target is stat'ed again, so permission changes made since open are carried over; if the
  // target is gone or not a regular file by now, the new file stays at its open mode.
  if (existed_ && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd_, old.st_mode & 07777) != 0) {
    ec = last_errno();
  }
  if (!ec && ::fsync(fd_) != 0) ec = last_errno();
  const int fd = fd_;
  // Cleared before close, so the destructor neither closes it twice nor unlinks the new file; on
  // failure this method unlinks the temporary file itself.
  fd_ = -1;
  if (::close(fd) != 0 && !ec) ec = last_errno();
  if (!ec && ::rename(temp_.c_str(), target_.c_str()) != 0) ec = last_errno();
  if (ec) {
    ::unlink(temp_.c_str());
    return ec;
  }
  // Reached only after the rename succeeded.
  sync_folder(folder_);
  return {};
}

}  // namespace tandrel::platform
