#include "portal/front/descriptor_budget.hpp"

#include <dirent.h>
#include <limits.h>
#include <sys/resource.h>

#include <algorithm>

namespace tandrel::portal {
namespace {

// Below this the portal could hardly serve at all; it is tried anyway, and
// connections beyond what descriptors allow are refused as they come.
constexpr std::size_t kMinBacklog = 8;

std::size_t open_descriptors() {
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) return 3;
  std::size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // the listing's own
}

}  // namespace

DescriptorBudget raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return {1024, open_descriptors()};
  rlim_t want = files.rlim_max;
#ifdef OPEN_MAX
  // Where the system caps a process below an unlimited hard limit.
  want = std::min<rlim_t>(want, OPEN_MAX);
#endif
  if (want > files.rlim_cur) {
    rlimit raised = files;
    raised.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  const rlim_t cap = std::min<rlim_t>(files.rlim_cur, rlim_t{1} << 30);
  return {static_cast<std::size_t>(cap), open_descriptors()};
}

std::optional<std::string> fit_connection_queue(const DescriptorBudget& budget,
                                                ConnectionLimits& limits) {
  const std::size_t own =
      limits.workers + kOtherDescriptors + kDescriptorsPerFrontThread * front_thread_count(limits);
  const std::size_t need = budget.open + limits.backlog + own;
  if (budget.limit >= need) return std::nullopt;
  const std::size_t reserved = budget.open + own;
  const std::size_t wanted = limits.backlog;
  limits.backlog = std::max(kMinBacklog, budget.limit > reserved ? budget.limit - reserved : 0);
  return "tandrel-portal: " + std::to_string(budget.limit) +
         " file descriptors allowed (ulimit -n), below the " + std::to_string(need) +
         " its limits need: at most " + std::to_string(limits.backlog) +
         " connections open at once, not " + std::to_string(wanted);
}

}  // namespace tandrel::portal
