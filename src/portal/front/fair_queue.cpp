/*
 * Keeps each lane's waiting jobs in a deque per share, with a list of those shares in turn order,
 * plus a separate arrival log by age. push records a job in both. take pops the next job of the
 * front share, then moves that share to the back of the turns, or drops it once it is empty.
 * take_older_than drains the arrival log from its front. Both take and take_older_than end with
 * skip_taken, so the log's front always names a job still queued.
 */
#include "portal/front/fair_queue.hpp"

#include <utility>

namespace tandrel::portal {

void FairQueue::push(Job job) {
  const std::uint64_t seq = next_seq_++;
  LaneQueue& lane = lanes_[index(job.lane)];
  arrivals_.push_back({seq, job.queued, job.lane, job.share});
  auto [it, added] = lane.shares.try_emplace(job.share);
  Share& share = it->second;
  // A share that had nothing waiting takes its turn after every share
  // waiting already.
  if (added) share.turn = lane.turns.insert(lane.turns.end(), job.share);
  share.jobs.push_back({seq, std::move(job)});
  ++size_;
}

const FairQueue::Waiting* FairQueue::next_of(const LaneQueue& lane) const {
  if (lane.turns.empty()) return nullptr;
  return &lane.shares.find(lane.turns.front())->second.jobs.front();
}

Job FairQueue::take_from(LaneQueue& lane) {
  const auto it = lane.shares.find(lane.turns.front());
  Share& share = it->second;
  Job job = std::move(share.jobs.front().job);
  share.jobs.pop_front();
  if (share.jobs.empty()) {
    lane.turns.erase(share.turn);
    lane.shares.erase(it);
  } else {
    // Its next job waits for every other share's turn.
    lane.turns.splice(lane.turns.end(), lane.turns, share.turn);
  }
  --size_;
  skip_taken();
  return job;
}

std::optional<Job> FairQueue::take(bool reading_only) {
  LaneQueue& reading = lanes_[index(Lane::reading)];
  LaneQueue& writing = lanes_[index(Lane::writing)];
  const Waiting* read_next = next_of(reading);
  if (reading_only) {
    if (!read_next) return std::nullopt;
    return take_from(reading);
  }
  const Waiting* write_next = next_of(writing);
  if (!read_next && !write_next) return std::nullopt;
  // seq grows with each push, so the lower one came first: with reading seq 5 and writing seq 3
  // waiting, the writing job goes.
  const bool read_first = read_next && (!write_next || read_next->seq < write_next->seq);
  return take_from(read_first ? reading : writing);
}

bool FairQueue::still_waiting(const Arrival& arrival) const {
  const LaneQueue& lane = lanes_[index(arrival.lane)];
  // Example: a share has jobs seq 3 and 7 waiting, and arrival 7 counts as waiting while the front
  // is 3 or 7. Once both are taken the share is erased; if it returns with seq 9, then 9 > 7 marks
  // arrival 7 as taken.
  const auto it = lane.shares.find(arrival.share);
  // A share's jobs leave from its front only, in the order they came.
  return it != lane.shares.end() && it->second.jobs.front().seq <= arrival.seq;
}

void FairQueue::skip_taken() {
  while (!arrivals_.empty() && !still_waiting(arrivals_.front())) arrivals_.pop_front();
}

std::vector<Job> FairQueue::take_older_than(Clock::time_point cutoff) {
  std::vector<Job> old;
  while (!arrivals_.empty() && arrivals_.front().queued < cutoff) {
    const Arrival arrival = std::move(arrivals_.front());
    arrivals_.pop_front();
    LaneQueue& lane = lanes_[index(arrival.lane)];
    const auto it = lane.shares.find(arrival.share);
    // The front arrival is the oldest job still waiting, hence also its share's front; the share
    // keeps its place among the turns.
    Share& share = it->second;
    old.push_back(std::move(share.jobs.front().job));
    share.jobs.pop_front();
    --size_;
    if (share.jobs.empty()) {
      lane.turns.erase(share.turn);
      lane.shares.erase(it);
    }
    skip_taken();
  }
  return old;
}

std::vector<Job> FairQueue::take_all() {
  std::vector<Job> all;
  all.reserve(size_);
  for (LaneQueue& lane : lanes_) {
    for (auto& [key, share] : lane.shares) {
      for (Waiting& w : share.jobs) all.push_back(std::move(w.job));
    }
    lane.shares.clear();
    lane.turns.clear();
  }
  arrivals_.clear();
  size_ = 0;
  return all;
}

std::optional<FairQueue::Clock::time_point> FairQueue::oldest() const {
  if (arrivals_.empty()) return std::nullopt;
  return arrivals_.front().queued;
}

}  // namespace tandrel::portal
