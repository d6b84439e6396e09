#include "portal/front/byte_budget.hpp"

#include <algorithm>

namespace tandrel::portal {

ByteBudget::ByteBudget(std::size_t held_budget, std::size_t body_budget)
    : held_budget_(held_budget),
      body_budget_(body_budget),
      // Eight clients dripping large bodies would leave nothing for a
      // ninth; fewer leave room, which is what a device with its report
      // needs against a handful of hosts.
      body_share_(body_budget / 8),
      // What shares already holding a body may take together: the rest is
      // for a first body from another share (a device's report), however
      // many hosts hold theirs.
      body_holders_(body_budget - body_budget / 8) {}

void ByteBudget::detach(Conn& c) {
  Share& s = *c.share;
  s.held_candidates.erase({c.held, c.ref.id});
  s.body_candidates.erase({c.body, c.ref.id});
  by_held_.erase({s.held, &s});
  by_body_.erase({s.body, &s});
}

void ByteBudget::attach(Conn& c) {
  Share& s = *c.share;
  if (!c.departing && !c.with_worker) {
    if (c.held > 0) s.held_candidates.insert({c.held, c.ref.id});
    if (c.body > 0) s.body_candidates.insert({c.body, c.ref.id});
  }
  if (s.held > 0) by_held_.insert({s.held, &s});
  if (s.body > 0) by_body_.insert({s.body, &s});
}

// Under mutex_: the connection is given up. Its bytes no longer count for
// its share nor against the budget's room, though they are still
// allocated until its owner closes it.
void ByteBudget::depart(Conn& c, std::vector<ConnectionRef>& evicted) {
  detach(c);
  c.departing = true;
  c.share->held -= c.held;
  c.share->body -= c.body;
  held_departing_ += c.held;
  body_departing_ += c.body;
  if (c.waiting) {
    c.waiting = false;
    std::erase(waiting_, c.ref.id);
  }
  attach(c);
  evicted.push_back(c.ref);
}

void ByteBudget::open(const ConnectionRef& ref, const std::string& share) {
  std::lock_guard lock(mutex_);
  const auto [it, added] = shares_.try_emplace(share);
  Share& s = it->second;
  if (added) s.key = &it->first;
  ++s.connections;
  conns_[ref.id] = Conn{.ref = ref, .share = &s};
}

// Under mutex_: everything the connection holds goes back, and it is gone.
std::vector<ConnectionRef> ByteBudget::drop(Conn& c) {
  detach(c);
  Share& s = *c.share;
  if (c.departing) {
    held_departing_ -= c.held;
    body_departing_ -= c.body;
  } else {
    s.held -= c.held;
    s.body -= c.body;
  }
  held_used_ -= c.held;
  body_used_ -= c.body;
  const bool had_body = c.body > 0;
  if (c.waiting) std::erase(waiting_, c.ref.id);
  c.held = c.body = 0;
  c.departing = true;
  attach(c);
  const std::uint64_t id = c.ref.id;
  if (--s.connections == 0) shares_.erase(shares_.find(*s.key));
  conns_.erase(id);
  return had_body ? hand_out_bodies() : std::vector<ConnectionRef>{};
}

std::vector<ConnectionRef> ByteBudget::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = conns_.find(id);
  if (it == conns_.end()) return {};
  return drop(it->second);
}

Claim ByteBudget::hold(std::uint64_t id, std::size_t total) {
  std::lock_guard lock(mutex_);
  Claim result;
  const auto it = conns_.find(id);
  if (it == conns_.end() || it->second.departing) return result;
  Conn& c = it->second;
  if (total > c.held) {
    const std::size_t more = total - c.held;
    // Room is made one connection at a time, by the share holding the
    // most, while it holds more than the claimer's would with its claim:
    // a host with many connections gives way to one with a few, never the
    // other way round, and two even hosts do not close each other's.
    // Shares already holding bytes elsewhere may together take only seven
    // eighths: requests queued for the workers cannot be given up, and a
    // client coming with its first connection must still find room.
    const bool first_of_share = c.share->held == c.held;
    const std::size_t limit = first_of_share ? held_budget_ : held_budget_ - held_budget_ / 8;
    while (held_used_ - held_departing_ + more > limit) {
      const auto top = std::find_if(by_held_.begin(), by_held_.end(), [](const auto& entry) {
        return !entry.second->held_candidates.empty();
      });
      if (top == by_held_.end() || top->first <= c.share->held + more) return result;
      depart(conns_.at(top->second->held_candidates.begin()->second), result.evicted);
    }
  }
  detach(c);
  held_used_ = held_used_ - c.held + total;
  c.share->held = c.share->held - c.held + total;
  c.held = total;
  attach(c);
  result.granted = true;
  return result;
}

std::size_t ByteBudget::held_by_connection(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = conns_.find(id);
  return it == conns_.end() ? 0 : it->second.held;
}

bool ByteBudget::body_fits(const Conn& c, std::size_t length) const {
  const std::size_t used = body_used_ - body_departing_;
  // Always one body for a share that holds none, when nothing else is read.
  if (c.share->body == 0) return used == 0 || used + length <= body_budget_;
  return c.share->body + length <= body_share_ && used + length <= body_holders_;
}

Claim ByteBudget::reserve_body(std::uint64_t id, std::size_t length) {
  std::lock_guard lock(mutex_);
  Claim result;
  const auto it = conns_.find(id);
  if (it == conns_.end() || it->second.departing) return result;
  Conn& c = it->second;
  // A share's first body of a usual size is not made to wait behind
  // others' (the budget may be full of a few hosts' drips): the share
  // holding the most body bytes gives one up for it, if it holds more.
  if (c.share->body == 0 && length <= kNewcomerBody) {
    while (!body_fits(c, length)) {
      const auto top = std::find_if(by_body_.begin(), by_body_.end(), [](const auto& entry) {
        return !entry.second->body_candidates.empty();
      });
      if (top == by_body_.end() || top->first <= length) break;
      depart(conns_.at(top->second->body_candidates.begin()->second), result.evicted);
    }
  }
  if (body_fits(c, length)) {
    detach(c);
    c.body += length;
    c.share->body += length;
    body_used_ += length;
    attach(c);
    result.granted = true;
    return result;
  }
  c.waiting = true;
  c.wants = length;
  waiting_.push_back(id);
  return result;
}

// Under mutex_: the waiting bodies that fit now, oldest first.
std::vector<ConnectionRef> ByteBudget::hand_out_bodies() {
  std::vector<ConnectionRef> granted;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Conn& c = conns_.at(*it);
    if (!body_fits(c, c.wants)) {
      ++it;
      continue;
    }
    detach(c);
    c.waiting = false;
    c.body += c.wants;
    c.share->body += c.wants;
    body_used_ += c.wants;
    attach(c);
    granted.push_back(c.ref);
    it = waiting_.erase(it);
  }
  return granted;
}

bool ByteBudget::to_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = conns_.find(id);
  if (it == conns_.end() || it->second.departing) return false;
  detach(it->second);
  it->second.with_worker = true;
  attach(it->second);
  return true;
}

std::vector<ConnectionRef> ByteBudget::from_worker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = conns_.find(id);
  if (it == conns_.end()) return {};
  Conn& c = it->second;
  detach(c);
  c.with_worker = false;
  held_used_ -= c.held;
  body_used_ -= c.body;
  if (c.departing) {
    held_departing_ -= c.held;
    body_departing_ -= c.body;
  } else {
    c.share->held -= c.held;
    c.share->body -= c.body;
  }
  const bool had_body = c.body > 0;
  c.held = c.body = 0;
  attach(c);
  return had_body ? hand_out_bodies() : std::vector<ConnectionRef>{};
}

std::size_t ByteBudget::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_used_;
}

std::size_t ByteBudget::body_bytes() const {
  std::lock_guard lock(mutex_);
  return body_used_;
}

std::size_t ByteBudget::connections() const {
  std::lock_guard lock(mutex_);
  return conns_.size();
}

std::size_t ByteBudget::held_by_share(const std::string& share) const {
  std::lock_guard lock(mutex_);
  const auto it = shares_.find(share);
  return it == shares_.end() ? 0 : it->second.held;
}

std::size_t ByteBudget::body_by_share(const std::string& share) const {
  std::lock_guard lock(mutex_);
  const auto it = shares_.find(share);
  return it == shares_.end() ? 0 : it->second.body;
}

}  // namespace tandrel::portal
