#include "portal/front/front_accounting.hpp"

#include <algorithm>
#include <tuple>

namespace tandrel::portal {

FrontAccounting::FrontAccounting(std::size_t backlog, std::size_t per_address)
    : backlog_(std::max<std::size_t>(backlog, 1)), per_address_(per_address) {}

Admission FrontAccounting::admit(const PlaceRequest& request) {
  std::lock_guard lock(mutex_);
  Admission result;
  // The cap first: a connection refused for its own address makes nobody
  // else give room.
  if (per_address_ > 0) {
    const auto it = open_by_address_.find(request.address);
    if (it != open_by_address_.end() && it->second >= per_address_) return result;
  }
  if (places_.size() >= backlog_) {
    const auto victim = choose_eviction();
    if (!victim) return result;
    forget(places_.at(victim->id));
    result.evicted = victim;
  }
  Place place;
  place.ref = request.ref;
  place.address = request.address;
  place.share = request.share;
  place.progress = request.progress;
  ++open_by_address_[place.address];
  ++shares_[place.share].places;
  places_.emplace(place.ref.id, std::move(place));
  result.admitted = true;
  return result;
}

// The share holding the most places gives one up; within it (and among
// shares holding as many), the connection longest without progress. A
// device's connection holding one place and making progress is so the last
// to go.
std::optional<ConnectionRef> FrontAccounting::choose_eviction() const {
  const Place* best = nullptr;
  std::tuple<std::size_t, std::int64_t, std::uint64_t> best_key{};
  for (const auto& [id, place] : places_) {
    if (place.with_worker) continue;
    const std::size_t held = shares_.at(place.share).places;
    const std::int64_t progress = place.progress ? place.progress->load() : 0;
    // More places first, then less recent progress, then the older.
    const std::tuple<std::size_t, std::int64_t, std::uint64_t> key{held, -progress, ~id};
    if (!best || key > best_key) {
      best = &place;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return best->ref;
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
  if (--shares_.at(place.share).places == 0) shares_.erase(place.share);
  places_.erase(place.ref.id);
}

bool FrontAccounting::to_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end()) return false;
  it->second.with_worker = true;
  return true;
}

void FrontAccounting::from_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (const auto it = places_.find(id); it != places_.end()) it->second.with_worker = false;
}

void FrontAccounting::answered(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (const auto it = places_.find(id); it != places_.end()) uncount(it->second);
}

void FrontAccounting::set_waiting(std::uint64_t, bool) {}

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
