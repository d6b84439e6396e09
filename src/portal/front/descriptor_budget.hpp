#pragma once
// The file descriptors `serve` may use. The usual soft limit (1,024) is
// below what the portal's own limits need, and a portal out of descriptors
// can neither take connections nor read its configurations; so at start
// the soft limit is raised as far as the hard one allows, and when that is
// still too little the connection queue is shortened to fit.

#include <cstddef>
#include <optional>
#include <string>

#include "portal/front/connection_server.hpp"
#include "portal/front/front_accounting.hpp"

namespace tandrel::portal {

// Kept open besides the connections: the listening socket, the database
// and its two log files, the stop signals' pipe and the eventfd that ends
// their watch, a folder being listed, configurations being read, the
// standard streams.
inline constexpr std::size_t kOtherDescriptors = 11;
// Each front thread's event queue and eventfd, a connection it has just
// accepted and not yet admitted (or refused and closed), and its part of
// the closes to make room that may be on their way (their places still
// counted, the newcomers' already open).
inline constexpr std::size_t kDescriptorsPerFrontThread = 3 + kEvictionsInFlightPerThread;

struct DescriptorBudget {
  std::size_t limit = 0;  // the soft limit in force
  std::size_t open = 0;   // open at start
};

// Raises the soft limit to the hard one (or as near as the system allows).
DescriptorBudget raise_descriptor_limit();

// Shortens limits.backlog (every open connection holds one descriptor) to
// what the budget leaves after a configuration being read by each worker
// and the others (never below a few connections); the line saying so when
// it did, none when the budget suffices.
std::optional<std::string> fit_connection_queue(const DescriptorBudget& budget,
                                                ConnectionLimits& limits);

}  // namespace tandrel::portal
