#pragma once
// Whom the front closes when every place is taken and a newcomer (which has
// sent nothing yet) connects. The rules, in order:
//
// - Progress is bytes of a head or body received, a TLS handshake step
//   that moved bytes, or bytes of the answer written. An accept alone is
//   none: a connection silent since its accept has made no progress and is
//   an idler at once, however new. In the order below, connections silent
//   since their accept come first (the oldest accept first), then the
//   others by their last progress.
// - Recent progress: within kRecentProgress of now. A connection with it is
//   no idler, whatever else it does; nor is one waiting on the portal (a
//   body paused for the budget): the wait is ours, not its.
// - Never a candidate: a request with a worker, or a connection already
//   being closed to make room (see FrontAccounting).
// - Tier 1, idle connections: the share (IPv4 address, IPv6 /48) holding
//   the most places gives up the connection of it longest without
//   progress, when that one is idle; otherwise the connection longest
//   without progress of all, when it is idle.
// - Tier 2, when no connection is idle: a share holding at least the
//   newcomer's share's places + 2 gives up its connection longest without
//   progress (waiting or not). An attacker holding eight dripping places
//   from one address still makes room for a device holding none, and a
//   device holding a single place of its own share is never the one.
// - Otherwise nobody: the newcomer is refused.
//
// Both tiers read ordered indexes (per share and overall, by time without
// progress; shares by places held), never all places. A connection's owner
// thread writes its progress time to an atomic without this index's lock,
// so the keys here may be behind: an entry found at the top is re-keyed
// from its atomic when that moved, and the top looked at again, a bounded
// number of times. Whether a connection is idle is always judged from the
// atomic itself, never from a key that may be stale.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace tandrel::portal {

// A device on a slow line sends its head in parts about 0.5 s apart, and a
// TLS handshake over a 0.5 s round trip moves bytes as often: three such
// gaps fit in this, so one late packet does not make a device an idler,
// while a connection silent for longer is taken for one.
inline constexpr std::chrono::steady_clock::duration kRecentProgress =
    std::chrono::milliseconds(1500);

class PlaceIndex {
 public:
  // Times are std::chrono::steady_clock ticks (time_since_epoch().count()).
  using Ticks = std::int64_t;

  // recent: kRecentProgress in ticks (tests may give another).
  explicit PlaceIndex(Ticks recent = kRecentProgress.count());
  PlaceIndex(const PlaceIndex&) = delete;
  PlaceIndex& operator=(const PlaceIndex&) = delete;

  // A place opens for `share`; it is a candidate until taken out. `progress`
  // (0 until the first progress) must outlive the place.
  void open(std::uint64_t id, const std::string& share, const std::atomic<Ticks>* progress,
            Ticks accepted);
  // The place is gone: its share holds one place less.
  void close(std::uint64_t id);
  // Not a candidate (with a worker, or being closed), or one again; its
  // place is held either way.
  void set_candidate(std::uint64_t id, bool candidate);
  // Waits on the portal (a body paused for the budget), or no longer.
  void set_waiting(std::uint64_t id, bool waiting);

  // The connection to close for a newcomer from `newcomer_share` at `now`;
  // none when it is to be refused. Re-keys what it finds stale.
  std::optional<std::uint64_t> choose(Ticks now, const std::string& newcomer_share);

  std::size_t held_by(const std::string& share) const;

 private:
  using Entry = std::pair<Ticks, std::uint64_t>;  // (without progress since, id)
  // Most places first; then the oldest idle candidate; then the older share.
  struct Rank {
    std::size_t places = 0;
    Ticks oldest = 0;
    std::uint64_t serial = 0;
    bool operator<(const Rank& other) const {
      if (places != other.places) return places > other.places;
      return std::pair(oldest, serial) < std::pair(other.oldest, other.serial);
    }
  };
  struct Share {
    const std::string* name = nullptr;  // its key in shares_
    std::uint64_t serial = 0;
    std::size_t places = 0;
    std::set<Entry> idle;      // candidates not waiting on the portal
    std::set<Entry> waiting;   // candidates waiting on the portal
    std::optional<Rank> rank;  // in order_ while it has candidates
  };
  struct Place {
    Share* share = nullptr;
    const std::atomic<Ticks>* progress = nullptr;
    Ticks accepted = 0;
    Ticks key = 0;  // as listed
    bool candidate = true;
    bool waiting = false;
  };

  Ticks fresh_key(const Place& place) const;
  bool idle(const Place& place, Ticks now) const;
  void list(std::uint64_t id, Place& place);
  void unlist(std::uint64_t id, Place& place);
  void rerank(Share& share);
  // The top of `entries` (a share's or every idle candidate) once its key
  // is no longer behind its atomic, re-keying a bounded number of times.
  std::optional<Entry> settled_top(const std::set<Entry>& entries);
  std::optional<std::uint64_t> tier_one(Ticks now);
  std::optional<std::uint64_t> tier_two(const std::string& newcomer_share);

  const Ticks recent_;
  std::uint64_t next_serial_ = 0;
  std::unordered_map<std::string, Share> shares_;
  std::unordered_map<std::uint64_t, Place> places_;
  std::set<Entry> idle_;  // every share's idle candidates
  std::map<Rank, Share*> order_;
};

}  // namespace tandrel::portal
