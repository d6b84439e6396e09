#pragma once
// What the front threads share about their connections: the places (one
// descriptor each, `backlog` at most), the exchanges open per client
// address (the per-address cap), the places each client holds, and the
// budget of memory for large bodies. Each front thread owns its own
// connections; only this small object, behind one mutex, is common.
//
// Clients: the cap counts per address (IPv6: per /64), while places and the
// body budget are shared out per client share (IPv4: the address; IPv6: the
// /48), so one host with many addresses cannot take more than its share.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tandrel::portal {

// A connection somewhere: its id and the index of the front thread that
// owns it (only that thread closes it or touches its socket).
struct ConnectionRef {
  std::uint64_t id = 0;
  std::size_t owner = 0;
  bool operator==(const ConnectionRef&) const = default;
};

struct PlaceRequest {
  ConnectionRef ref;
  std::string address;  // client_address_key
  std::string share;    // client_share_key
  // When the connection last made progress (any clock, larger is later);
  // written by its owner, read here while choosing whom to close. Must
  // outlive the place (until release()).
  const std::atomic<std::int64_t>* progress = nullptr;
};

struct Admission {
  bool admitted = false;
  // A connection that gave up its place for this one: its owner is to
  // close it. Its place is already released here.
  std::optional<ConnectionRef> evicted;
  // Waiting bodies the evicted connection's budget lets in (see
  // reserve_body()).
  std::vector<ConnectionRef> granted;
};

class FrontAccounting {
 public:
  // per_address 0: no cap. A client share may hold a body over the small
  // size only within its part of the budget (an eighth of it, but always
  // one body when it holds none).
  FrontAccounting(std::size_t backlog, std::size_t per_address, std::size_t body_budget);

  // A connection just accepted. Refused when its address is at its cap
  // (then nobody else is closed). With every place taken, the client share
  // holding the most places gives one up: of its connections not with a
  // worker, the one longest without progress. Refused when none can.
  Admission admit(const PlaceRequest& request);

  // The request goes to a worker: its connection is not closed to make
  // room until the answer is back. False when it was evicted meanwhile
  // (its owner has a message to close it on the way).
  bool to_worker(std::uint64_t id);
  // Its answer is back: it may be closed to make room again.
  void from_worker(std::uint64_t id);
  // The answer is written whole: the exchange no longer counts against its
  // address (its place is held until release()).
  void answered(std::uint64_t id);

  // A body of `length` bytes (over the small size) is to be read: true when
  // it may be now; otherwise it waits and is handed out by a later release
  // (see release(), release_body()).
  bool reserve_body(std::uint64_t id, std::size_t length);
  // The body is read (or given up): its bytes go back to the budget. The
  // waiting bodies that now may be read (already reserved for).
  std::vector<ConnectionRef> release_body(std::uint64_t id);

  // The connection is closed: everything it held goes back. As
  // release_body() for the waiting bodies it lets in.
  std::vector<ConnectionRef> release(std::uint64_t id);

  // For tests and benches.
  std::size_t places() const;
  std::size_t open_at(const std::string& address) const;
  std::size_t held_by(const std::string& share) const;
  std::size_t body_bytes() const;

 private:
  struct Place {
    ConnectionRef ref;
    std::string address;
    std::string share;
    const std::atomic<std::int64_t>* progress = nullptr;
    bool counted = true;  // against its address
    bool with_worker = false;
    std::size_t body = 0;  // of the budget
    bool waiting = false;  // for the budget
    std::size_t wants = 0;
  };
  struct ShareUse {
    std::size_t places = 0;
    std::size_t body = 0;
  };

  std::optional<ConnectionRef> choose_eviction() const;  // under mutex_
  void forget(Place& place);                             // under mutex_
  void uncount(Place& place);                            // under mutex_
  bool body_fits(const Place& place, std::size_t length) const;
  std::vector<ConnectionRef> hand_out_bodies();

  const std::size_t backlog_;
  const std::size_t per_address_;
  const std::size_t body_budget_;
  const std::size_t body_share_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Place> places_;
  std::unordered_map<std::string, std::size_t> open_by_address_;
  std::unordered_map<std::string, ShareUse> shares_;
  std::deque<std::uint64_t> waiting_;  // for the body budget, oldest first
  std::size_t body_used_ = 0;
};

}  // namespace tandrel::portal
