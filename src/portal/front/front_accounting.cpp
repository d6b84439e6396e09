#include "portal/front/front_accounting.hpp"

#include <algorithm>
#include <tuple>

namespace tandrel::portal {

FrontAccounting::FrontAccounting(std::size_t backlog, std::size_t per_address,
                                 std::size_t body_budget)
    : backlog_(std::max<std::size_t>(backlog, 1)),
      per_address_(per_address),
      body_budget_(body_budget),
      // Eight clients dripping large bodies still leave nothing for a
      // ninth; fewer leave room, which is what a device with its report
      // needs against a handful of hosts.
      body_share_(body_budget / 8) {}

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
    Place& gone = places_.at(victim->id);
    const bool had_body = gone.body > 0;
    forget(gone);
    result.evicted = victim;
    if (had_body) result.granted = hand_out_bodies();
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
  ShareUse& share = shares_.at(place.share);
  share.body -= place.body;
  body_used_ -= place.body;
  if (place.waiting) std::erase(waiting_, place.ref.id);
  if (--share.places == 0) shares_.erase(place.share);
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

bool FrontAccounting::body_fits(const Place& place, std::size_t length) const {
  if (body_used_ > 0 && body_used_ + length > body_budget_) return false;
  const std::size_t held = shares_.at(place.share).body;
  return held == 0 || held + length <= body_share_;
}

bool FrontAccounting::reserve_body(std::uint64_t id, std::size_t length) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end()) return false;
  Place& place = it->second;
  if (body_fits(place, length)) {
    place.body += length;
    shares_.at(place.share).body += length;
    body_used_ += length;
    return true;
  }
  place.waiting = true;
  place.wants = length;
  waiting_.push_back(id);
  return false;
}

// Under mutex_: the waiting bodies that fit now, oldest first.
std::vector<ConnectionRef> FrontAccounting::hand_out_bodies() {
  std::vector<ConnectionRef> granted;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Place& place = places_.at(*it);
    if (!body_fits(place, place.wants)) {
      ++it;
      continue;
    }
    place.waiting = false;
    place.body += place.wants;
    shares_.at(place.share).body += place.wants;
    body_used_ += place.wants;
    granted.push_back(place.ref);
    it = waiting_.erase(it);
  }
  return granted;
}

std::vector<ConnectionRef> FrontAccounting::release_body(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.body == 0) return {};
  Place& place = it->second;
  shares_.at(place.share).body -= place.body;
  body_used_ -= place.body;
  place.body = 0;
  return hand_out_bodies();
}

std::vector<ConnectionRef> FrontAccounting::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end()) return {};
  const bool had_body = it->second.body > 0;
  forget(it->second);
  return had_body ? hand_out_bodies() : std::vector<ConnectionRef>{};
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

std::size_t FrontAccounting::body_bytes() const {
  std::lock_guard lock(mutex_);
  return body_used_;
}

}  // namespace tandrel::portal
