#pragma once
// The jobs waiting for a worker, taken round-robin across the clients'
// shares (see client_share_key), each lane on its own: a share with many
// jobs waiting delays another's next job by at most one job of its own,
// whatever it has queued. Jobs of one share are taken in the order they
// came. Not locked: the worker pool holds its own lock around it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "portal/front/exchange.hpp"

namespace tandrel::portal {

class FairQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // `job.queued` is the time it came; jobs come in that order.
  void push(Job job);

  // The next job of the lanes a worker takes: the reading lane's only, or
  // whichever lane's next job has waited longer.
  std::optional<Job> take(bool reading_only);

  // Jobs queued before `cutoff`, oldest first, taken out of the queue.
  std::vector<Job> take_older_than(Clock::time_point cutoff);
  // Every job, taken out of the queue.
  std::vector<Job> take_all();

  // When the job that has waited longest came; none when empty.
  std::optional<Clock::time_point> oldest() const;
  bool has(Lane lane) const { return !lanes_[index(lane)].turns.empty(); }
  bool empty() const { return arrivals_.empty(); }
  std::size_t size() const { return size_; }

 private:
  struct Waiting {
    std::uint64_t seq = 0;
    Job job;
  };
  struct Share {
    std::deque<Waiting> jobs;
    std::list<std::string>::iterator turn;
  };
  // One lane: the shares with jobs waiting, in the order their turn comes.
  struct LaneQueue {
    std::unordered_map<std::string, Share> shares;
    std::list<std::string> turns;
  };
  // Every job in the order it came, for the oldest first. An entry whose
  // job was taken meanwhile stays until it reaches the front, where it is
  // dropped: the front is always a job still waiting.
  struct Arrival {
    std::uint64_t seq = 0;
    Clock::time_point queued;
    Lane lane = Lane::writing;
    std::string share;
  };

  static std::size_t index(Lane lane) { return lane == Lane::reading ? 0 : 1; }
  // The job at the front of the lane's next share, if any.
  const Waiting* next_of(const LaneQueue& lane) const;
  Job take_from(LaneQueue& lane);
  // Drops arrivals whose jobs were taken already.
  void skip_taken();
  bool still_waiting(const Arrival& arrival) const;

  LaneQueue lanes_[2];
  std::deque<Arrival> arrivals_;
  std::uint64_t next_seq_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tandrel::portal
