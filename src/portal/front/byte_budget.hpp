#pragma once
// The memory the front holds of requests, bounded by bytes and shared out
// per client share (IPv4: the address; IPv6: the /48, see
// client_share_key), so that one host cannot take what a device needs.
//
// Two budgets, one object, one mutex (the front threads claim from it for
// their own connections; only the owner of a connection claims for it):
//  - held bytes: the buffers of heads and small bodies, claimed before they
//    are allocated. Shares already holding some elsewhere may take only
//    seven eighths of the budget together (what requests queued for the
//    workers hold cannot be given up), so a share's first connection finds
//    room. When a claim does not fit, the share holding the most gives up a
//    connection for it, if that share would still hold more than the
//    claimer's; otherwise the claimer is refused (and closed).
//  - body bytes: declared bodies larger than a head may be, reserved whole
//    before they are read. A share may hold an eighth of the budget, shares
//    already holding a body only seven eighths of it together, so a first
//    body from another share finds room; one that does not may close a body
//    of the share holding the most. Others wait unread for their turn.
// A connection given up is closed by its owner (a message to it); its bytes
// count as gone from then on and come back to the budget at release().
// Everything a connection holds stays claimed while a worker has its
// request (the job holds the bytes) and goes back when the answer is back.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "portal/front/front_accounting.hpp"

namespace tandrel::portal {

// A share's first body up to this size is read at once, making room if it
// has to.
inline constexpr std::size_t kNewcomerBody = std::size_t{1} << 20;

struct Claim {
  bool granted = false;
  // Connections given up to make room: their owners are to close them.
  std::vector<ConnectionRef> evicted;
};

class ByteBudget {
 public:
  ByteBudget(std::size_t held_budget, std::size_t body_budget);

  // A connection accepted, from `share`; it holds nothing yet.
  void open(const ConnectionRef& ref, const std::string& share);
  // Its connection is closed: everything it held goes back. The waiting
  // bodies that may be read now (already reserved for): their owners are to
  // be told.
  std::vector<ConnectionRef> release(std::uint64_t id);

  // The connection is to hold `total` bytes of heads and small bodies
  // (more or fewer than now). Refused when it was given up meanwhile or no
  // room could be made: then it holds what it held.
  Claim hold(std::uint64_t id, std::size_t total);
  std::size_t held_by_connection(std::uint64_t id) const;

  // A body of `length` bytes to be read. Granted: its bytes are reserved.
  // Otherwise it waits (unless it was given up) and is handed out later by
  // release() or from_worker().
  Claim reserve_body(std::uint64_t id, std::size_t length);

  // The request goes to a worker: what it holds stays claimed and it is not
  // given up until from_worker(). False when it was given up meanwhile.
  bool to_worker(std::uint64_t id);
  // Its answer is back: its held and body bytes go back (its request's
  // memory went with the job). As release() for the waiting bodies.
  std::vector<ConnectionRef> from_worker(std::uint64_t id);

  // For the sweep's trim, tests and benches.
  std::size_t held_bytes() const;
  std::size_t body_bytes() const;
  std::size_t connections() const;
  std::size_t held_by_share(const std::string& share) const;
  std::size_t body_by_share(const std::string& share) const;

 private:
  struct Share;
  struct Conn {
    ConnectionRef ref;
    Share* share = nullptr;
    std::size_t held = 0;
    std::size_t body = 0;
    std::size_t wants = 0;  // while waiting
    bool waiting = false;
    bool with_worker = false;
    bool departing = false;  // given up, its owner closes it
  };
  // Connections ordered by bytes, the most first.
  using ByBytes = std::set<std::pair<std::size_t, std::uint64_t>, std::greater<>>;
  struct Share {
    const std::string* key = nullptr;  // its entry's in shares_
    std::size_t connections = 0;
    std::size_t held = 0;  // of its connections not departing
    std::size_t body = 0;
    ByBytes held_candidates;  // not with a worker, not departing
    ByBytes body_candidates;
  };
  using SharesByBytes = std::set<std::pair<std::size_t, Share*>, std::greater<>>;

  // Under mutex_: a connection leaves the indexes before it changes, and
  // comes back after.
  void detach(Conn& c);
  void attach(Conn& c);
  void depart(Conn& c, std::vector<ConnectionRef>& evicted);
  bool body_fits(const Conn& c, std::size_t length) const;
  std::vector<ConnectionRef> hand_out_bodies();
  std::vector<ConnectionRef> drop(Conn& c);

  const std::size_t held_budget_;
  const std::size_t body_budget_;
  const std::size_t body_share_;
  const std::size_t body_holders_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Conn> conns_;
  std::unordered_map<std::string, Share> shares_;
  SharesByBytes by_held_;
  SharesByBytes by_body_;
  std::deque<std::uint64_t> waiting_;  // oldest first
  std::size_t held_used_ = 0;          // all claimed, departing included
  std::size_t held_departing_ = 0;
  std::size_t body_used_ = 0;
  std::size_t body_departing_ = 0;
};

}  // namespace tandrel::portal
