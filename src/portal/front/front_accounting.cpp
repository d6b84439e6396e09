#include "portal/front/front_accounting.hpp"

#include <algorithm>

namespace tandrel::portal {

FrontAccounting::FrontAccounting(std::size_t backlog, std::size_t per_address,
                                 std::size_t body_budget, std::size_t evictions_in_flight)
    : backlog_(std::max<std::size_t>(backlog, 1)),
      per_address_(per_address),
      body_budget_(body_budget),
      // Eight clients dripping large bodies still leave nothing for a
      // ninth; fewer leave room, which is what a device with its report
      // needs against a handful of hosts.
      body_share_(body_budget / 8),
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
    uncount(gone);
    const bool had_body = gone.body > 0;
    give_back_body(gone);
    result.evicted = gone.ref;
    if (had_body) result.granted = hand_out_bodies();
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

// Under mutex_: its part of the body budget goes back, or its wait for one
// ends.
void FrontAccounting::give_back_body(Place& place) {
  ShareUse& share = shares_.at(place.share);
  share.body -= place.body;
  body_used_ -= place.body;
  place.body = 0;
  if (place.waiting) std::erase(waiting_, place.ref.id);
  place.waiting = false;
}

// Under mutex_: everything the place holds goes back, and it is gone.
void FrontAccounting::forget(Place& place) {
  uncount(place);
  give_back_body(place);
  if (place.evicted) --evicting_;
  index_.close(place.ref.id);
  if (--shares_.at(place.share).places == 0) shares_.erase(place.share);
  places_.erase(place.ref.id);
}

bool FrontAccounting::to_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.evicted) return false;
  it->second.with_worker = true;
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
