#pragma once
// What the front threads share about their connections: the places (one
// descriptor each, `backlog` at most), the exchanges open per client
// address (the per-address cap) and the places each client holds. Each
// front thread owns its own connections; only this small object, behind one
// mutex, is common (as is the memory's, see ByteBudget).
//
// Clients: the cap counts per address (IPv6: per /64), while places are
// shared out per client share (IPv4: the address; IPv6: the /48), so one
// host with many addresses cannot take more than its share.

#include <atomic>
#include <cstddef>
#include <cstdint>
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
};

class FrontAccounting {
 public:
  // per_address 0: no cap.
  FrontAccounting(std::size_t backlog, std::size_t per_address);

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

  // Its body waits for the memory's budget (true) or has its turn (false).
  void set_waiting(std::uint64_t id, bool waiting);

  // The connection is closed: everything it held goes back.
  void release(std::uint64_t id);

  // For tests and benches.
  std::size_t places() const;
  std::size_t open_at(const std::string& address) const;
  std::size_t held_by(const std::string& share) const;

 private:
  struct Place {
    ConnectionRef ref;
    std::string address;
    std::string share;
    const std::atomic<std::int64_t>* progress = nullptr;
    bool counted = true;  // against its address
    bool with_worker = false;
  };
  struct ShareUse {
    std::size_t places = 0;
  };

  std::optional<ConnectionRef> choose_eviction() const;  // under mutex_
  void forget(Place& place);                             // under mutex_
  void uncount(Place& place);                            // under mutex_

  const std::size_t backlog_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Place> places_;
  std::unordered_map<std::string, std::size_t> open_by_address_;
  std::unordered_map<std::string, ShareUse> shares_;
};

}  // namespace tandrel::portal
