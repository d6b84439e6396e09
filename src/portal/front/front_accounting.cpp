/*
 * Admissions, worker handoffs, answers and closes all update one set of maps under mutex_: places_
 * per connection, open counts per address, place counts per share, and PlaceIndex's view of who
 * may be closed. A place's address count can be dropped early (on eviction or when its answer is
 * written), while its share count and index entry stay until release.
 */
#include "portal/front/front_accounting.hpp"

#include <algorithm>

namespace tandrel::portal {

// A backlog of 0 is taken as 1.
FrontAccounting::FrontAccounting(std::size_t backlog, std::size_t per_address,
                                 std::size_t evictions_in_flight)
    : backlog_(std::max<std::size_t>(backlog, 1)),
      per_address_(per_address),
      max_evicting_(evictions_in_flight) {}

Admission FrontAccounting::admit(const PlaceRequest& request) {
  std::lock_guard lock(mutex_);
  Admission result;
  // The cap first: a connection refused for its own address makes nobody
  // else give room.
  if (per_address_ > 0) {
    const auto it = open_by_address_.find(request.address);
    if (it != open_by_address_.end() && it->second >= per_address_) return result;
  }
  // Places being closed to make room do not count as live: with backlog 100, 102 places and 2
  // evicting, 100 are live, so the newcomer still needs another connection to give way.
  if (places_.size() - evicting_ >= backlog_) {
    // Each close on its way still holds a descriptor: past the cap, the
    // newcomer is the one not to get one.
    if (evicting_ >= max_evicting_) return result;
    const auto victim = index_.choose(request.accepted, request.share);
    if (!victim) return result;
    Place& gone = places_.at(*victim);
    gone.evicted = true;
    ++evicting_;
    index_.set_candidate(*victim, false);
    // The victim stops counting against its address now, though its place and share count stay
    // until its owner calls release.
    uncount(gone);
    result.evicted = gone.ref;
  }
  Place place;
  place.ref = request.ref;
  place.address = request.address;
  place.share = request.share;
  index_.open(place.ref.id, place.share, request.progress, request.accepted);
  ++open_by_address_[place.address];
  ++shares_[place.share].places;
  places_.emplace(place.ref.id, std::move(place));
  result.admitted = true;
  return result;
}

void FrontAccounting::uncount(Place& place) {
  if (!place.counted) return;
  place.counted = false;
  const auto it = open_by_address_.find(place.address);
  if (it != open_by_address_.end() && --it->second == 0) open_by_address_.erase(it);
}

// Under mutex_: everything the place holds goes back, and it is gone.
void FrontAccounting::forget(Place& place) {
  uncount(place);
  if (place.evicted) --evicting_;
  index_.close(place.ref.id);
  if (--shares_.at(place.share).places == 0) shares_.erase(place.share);
  // Erased last: `place` refers into places_, and its share key is still needed by the lines
  // above.
  places_.erase(place.ref.id);
}

bool FrontAccounting::to_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.evicted) return false;
  it->second.with_worker = true;
  // Not a candidate while a worker has it; from_worker makes it one again unless it was evicted
  // meanwhile.
  index_.set_candidate(id, false);
  return true;
}

void FrontAccounting::from_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.evicted || !it->second.with_worker) return;
  it->second.with_worker = false;
  index_.set_candidate(id, true);
}

void FrontAccounting::set_waiting(std::uint64_t id, bool waiting) {
  std::lock_guard lock(mutex_);
  if (places_.contains(id)) index_.set_waiting(id, waiting);
}

void FrontAccounting::answered(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Only the address count drops here; a second call does nothing more, because uncount checks the
  // counted flag.
  if (const auto it = places_.find(id); it != places_.end()) uncount(it->second);
}

void FrontAccounting::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (const auto it = places_.find(id); it != places_.end()) forget(it->second);
}

std::size_t FrontAccounting::places() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

std::size_t FrontAccounting::open_at(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto it = open_by_address_.find(address);
  return it == open_by_address_.end() ? 0 : it->second;
}

std::size_t FrontAccounting::held_by(const std::string& share) const {
  std::lock_guard lock(mutex_);
  const auto it = shares_.find(share);
  return it == shares_.end() ? 0 : it->second.places;
}

}  // namespace tandrel::portal
