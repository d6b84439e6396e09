/*
 * Captures the executable path and arguments at start and later re-executes them in place. capture
 * must run before an update replaces the file; restart flushes output, marks inherited descriptors
 * close-on-exec and calls execv.
 */
#include "shell/process_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tandrel::shell {
namespace {

// Close-on-exec for every descriptor from 3 up; /proc/self/fd when the
// kernel has no close_range.
void close_on_exec_above_stderr() {
  // close_range with CLOSE_RANGE_CLOEXEC marks descriptors 3 and up in one call. If it fails, each
  // descriptor listed in /proc/self/fd is marked one at a time instead.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", names that are not wholly a number, the standard streams, and the
    // directory's own descriptor, which closedir releases.
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

ProcessRestart::ProcessRestart(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {
  if (arguments_.empty()) arguments_.push_back(executable_.string());
}

Result<ProcessRestart> ProcessRestart::capture(int argc, const char* const* argv) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(TandrelError::io(ec));
  ProcessRestart restart;
  restart.executable_ = std::move(exe);
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) restart.arguments_.emplace_back(argv[i]);
  // With no arguments, argv[0] falls back to the executable path, so the new image still receives
  // a program name.
  if (restart.arguments_.empty()) restart.arguments_.push_back(restart.executable_.string());
  return restart;
}

Status ProcessRestart::restart() const {
  std::vector<char*> argv;
  for (const auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec_above_stderr();
  ::execv(executable_.c_str(), argv.data());
  return fail(TandrelError::other(std::string("restart failed: ") + std::strerror(errno)));
}

}  // namespace tandrel::shell
