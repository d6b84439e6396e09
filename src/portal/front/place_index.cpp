#include "portal/front/place_index.hpp"

#include <limits>

namespace tandrel::portal {
namespace {

// Entries re-keyed per look at a top. Each re-key moves one entry that
// made progress since it was listed down its index; past this many the top
// is taken as it is (its idleness still judged from its atomic), so a
// flood of progress cannot make one accept walk every place.
constexpr int kRekeysPerLook = 32;

}  // namespace

PlaceIndex::PlaceIndex(Ticks recent) : recent_(recent) {}

// Connections silent since their accept come before every one that made
// progress (the oldest accept first), then the others by their last
// progress: so whenever the first of a set is not idle, none of it is.
PlaceIndex::Ticks PlaceIndex::fresh_key(const Place& place) const {
  constexpr Ticks kSilentFirst = Ticks{1} << 56;
  const Ticks progress = place.progress ? place.progress->load(std::memory_order_relaxed) : 0;
  if (progress == 0) return place.accepted - kSilentFirst;
  return progress > place.accepted ? progress : place.accepted;
}

// A connection silent since its accept is idle at once, however new: an
// accept is no progress, and a flood of newcomers that send nothing must
// not outrank the device between two parts of its head.
bool PlaceIndex::idle(const Place& place, Ticks now) const {
  if (place.waiting) return false;
  const Ticks progress = place.progress ? place.progress->load(std::memory_order_relaxed) : 0;
  return progress == 0 || now - progress >= recent_;
}

void PlaceIndex::list(std::uint64_t id, Place& place) {
  place.key = fresh_key(place);
  Share& share = *place.share;
  if (place.waiting) {
    share.waiting.emplace(place.key, id);
  } else {
    share.idle.emplace(place.key, id);
    idle_.emplace(place.key, id);
  }
  rerank(share);
}

void PlaceIndex::unlist(std::uint64_t id, Place& place) {
  Share& share = *place.share;
  if (place.waiting) {
    share.waiting.erase({place.key, id});
  } else {
    share.idle.erase({place.key, id});
    idle_.erase({place.key, id});
  }
  rerank(share);
}

void PlaceIndex::rerank(Share& share) {
  if (share.rank) order_.erase(*share.rank);
  share.rank.reset();
  if (share.idle.empty() && share.waiting.empty()) return;
  const Ticks oldest =
      share.idle.empty() ? std::numeric_limits<Ticks>::max() : share.idle.begin()->first;
  share.rank = Rank{share.places, oldest, share.serial};
  order_.emplace(*share.rank, &share);
}

void PlaceIndex::open(std::uint64_t id, const std::string& share,
                      const std::atomic<Ticks>* progress, Ticks accepted) {
  auto [at, added] = shares_.try_emplace(share);
  if (added) {
    at->second.serial = next_serial_++;
    at->second.name = &at->first;
  }
  Place& place = places_[id];
  place.share = &at->second;
  place.progress = progress;
  place.accepted = accepted;
  ++place.share->places;
  list(id, place);
}

void PlaceIndex::close(std::uint64_t id) {
  const auto it = places_.find(id);
  if (it == places_.end()) return;
  Place& place = it->second;
  if (place.candidate) unlist(id, place);
  Share& share = *place.share;
  --share.places;
  rerank(share);
  places_.erase(it);
  if (share.places == 0) shares_.erase(shares_.find(*share.name));
}

void PlaceIndex::set_candidate(std::uint64_t id, bool candidate) {
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.candidate == candidate) return;
  it->second.candidate = candidate;
  if (candidate) {
    list(id, it->second);
  } else {
    unlist(id, it->second);
  }
}

void PlaceIndex::set_waiting(std::uint64_t id, bool waiting) {
  const auto it = places_.find(id);
  if (it == places_.end() || it->second.waiting == waiting) return;
  Place& place = it->second;
  if (place.candidate) unlist(id, place);
  place.waiting = waiting;
  if (place.candidate) list(id, place);
}

std::optional<PlaceIndex::Entry> PlaceIndex::settled_top(const std::set<Entry>& entries) {
  for (int i = 0; i < kRekeysPerLook && !entries.empty(); ++i) {
    const Entry top = *entries.begin();
    Place& place = places_.at(top.second);
    if (fresh_key(place) <= top.first) return top;
    unlist(top.second, place);
    list(top.second, place);
  }
  if (entries.empty()) return std::nullopt;
  return *entries.begin();
}

// The top share's connection longest without progress, else the one of
// all, when idle.
std::optional<std::uint64_t> PlaceIndex::tier_one(Ticks now) {
  std::optional<Entry> top;
  for (int i = 0; i < kRekeysPerLook && !order_.empty(); ++i) {
    const Share& share = *order_.begin()->second;
    if (share.idle.empty()) break;  // only waiting ones: none idle there
    top = *share.idle.begin();
    Place& place = places_.at(top->second);
    if (fresh_key(place) <= top->first) break;
    // Re-keying may move the share down the order: look at the top again.
    unlist(top->second, place);
    list(top->second, place);
    top.reset();
  }
  if (top && idle(places_.at(top->second), now)) return top->second;
  top = settled_top(idle_);
  if (top && idle(places_.at(top->second), now)) return top->second;
  return std::nullopt;
}

// A share holding at least the newcomer's share's places + 2 gives up its
// connection longest without progress, whatever it does.
std::optional<std::uint64_t> PlaceIndex::tier_two(const std::string& newcomer_share) {
  if (order_.empty()) return std::nullopt;
  Share& share = *order_.begin()->second;
  if (share.places < held_by(newcomer_share) + 2) return std::nullopt;
  const std::optional<Entry> idle_top = settled_top(share.idle);
  std::optional<Entry> waiting_top;
  if (!share.waiting.empty()) waiting_top = *share.waiting.begin();
  if (!idle_top) return waiting_top ? std::optional(waiting_top->second) : std::nullopt;
  if (!waiting_top) return idle_top->second;
  return (*waiting_top < *idle_top ? *waiting_top : *idle_top).second;
}

std::optional<std::uint64_t> PlaceIndex::choose(Ticks now, const std::string& newcomer_share) {
  if (auto id = tier_one(now)) return id;
  return tier_two(newcomer_share);
}

std::size_t PlaceIndex::held_by(const std::string& share) const {
  const auto it = shares_.find(share);
  return it == shares_.end() ? 0 : it->second.places;
}

}  // namespace tandrel::portal
