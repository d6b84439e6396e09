#pragma once
// What the front threads share about their connections: the places (one
// descriptor each), the exchanges open per client address (the per-address
// cap), the places each client holds. Each front thread owns its own
// connections; only this small object, behind one mutex, is common (as is
// the memory's, see ByteBudget).
//
// Clients: the cap counts per address (IPv6: per /64), while places are
// shared out per client share (IPv4: the address; IPv6: the
// /48), so one host with many addresses cannot take more than its share.
//
// Places and descriptors: at most `backlog` places are live. With all of
// them taken, a newcomer is admitted only when another connection gives
// its place up, chosen by the rules of PlaceIndex (idle connections first;
// never one that made progress lately or waits on the portal, unless its
// share holds far more places than the newcomer's), and refused otherwise.
// The one giving up its place keeps it counted until its owner has closed
// it (release()), so what is counted is what holds a descriptor; and only
// a few such closes may be on their way at once (see
// kEvictionsInFlightPerThread), so descriptors stay within backlog + that.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "portal/front/place_index.hpp"

namespace tandrel::portal {

// Closes to make room that may be on their way at once (posted to their
// owner, not yet done): this many for each front thread, counted together.
// A newcomer that would need one more is refused. Owners take such a close
// within one event's work, so the cap is seldom met; the descriptor budget
// keeps room for it.
inline constexpr std::size_t kEvictionsInFlightPerThread = 8;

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
  // When the connection last made progress, in steady_clock ticks, 0 until
  // it makes any (an accept is none); written by its owner, read here while
  // choosing whom to close. Must outlive the place (until release()).
  const std::atomic<std::int64_t>* progress = nullptr;
  // When it was accepted (steady_clock ticks): now, for the admission.
  std::int64_t accepted = 0;
};

struct Admission {
  bool admitted = false;
  // A connection that gave up its place for this one: its owner is to
  // close it. Its place stays counted until then (release()).
  std::optional<ConnectionRef> evicted;
};

class FrontAccounting {
 public:
  // per_address 0: no cap. evictions_in_flight: closes to make room that
  // may be on their way at once (kEvictionsInFlightPerThread for each front
  // thread).
  FrontAccounting(std::size_t backlog, std::size_t per_address,
                  std::size_t evictions_in_flight = kEvictionsInFlightPerThread);

  // A connection just accepted (it has sent nothing yet). Refused when its
  // address is at its cap (then nobody else is closed). With every place
  // taken, another gives its place up by PlaceIndex's rules; refused when
  // none may, or when as many closes to make room as allowed are already
  // on their way.
  Admission admit(const PlaceRequest& request);

  // The connection's body waits for the body budget (it waits on the
  // portal, so it is no idler), or its turn has come.
  void set_waiting(std::uint64_t id, bool waiting);

  // The request goes to a worker: its connection is not closed to make
  // room until the answer is back. False when it was evicted meanwhile
  // (its owner has a message to close it on the way).
  bool to_worker(std::uint64_t id);
  // Its answer is back: it may be closed to make room again.
  void from_worker(std::uint64_t id);
  // The answer is written whole: the exchange no longer counts against its
  // address (its place is held until release()).
  void answered(std::uint64_t id);

  // The connection is closed: everything it held goes back.
  void release(std::uint64_t id);

  // For tests and benches. places(): open ones, those being closed to make
  // room included.
  std::size_t places() const;
  std::size_t open_at(const std::string& address) const;
  std::size_t held_by(const std::string& share) const;

 private:
  struct Place {
    ConnectionRef ref;
    std::string address;
    std::string share;
    bool counted = true;  // against its address
    bool with_worker = false;
    bool evicted = false;  // its owner has a message to close it
  };
  struct ShareUse {
    std::size_t places = 0;
  };

  void forget(Place& place);  // under mutex_
  void uncount(Place& place);  // under mutex_

  const std::size_t backlog_;
  const std::size_t per_address_;
  const std::size_t max_evicting_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Place> places_;
  std::size_t evicting_ = 0;  // places_ being closed to make room
  PlaceIndex index_;
  std::unordered_map<std::string, std::size_t> open_by_address_;
  std::unordered_map<std::string, ShareUse> shares_;
};

}  // namespace tandrel::portal
