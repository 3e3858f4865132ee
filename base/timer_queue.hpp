#pragma once
// The pending timers of a TimerClock, earliest deadline first (ties in the
// order they were started). Not locked: the clock that owns it holds its own
// lock around every call.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/clock.hpp"

namespace slatewing {

class TimerQueue {
 public:
  using Instant = Clock::Instant;
  using TimerId = TimerClock::TimerId;

  // A fresh id, whether or not the timer is then queued.
  TimerId next_id() { return ++last_id_; }
  void add(Instant deadline, TimerId id, std::function<void()> fire);
  // True when the timer was pending and now never fires.
  bool cancel(TimerId id);

  struct Due {
    Instant deadline;
    std::function<void()> fire;
  };
  // Removes and gives the earliest timer when its deadline is at or before `t`.
  std::optional<Due> take_due(Instant t);
  std::optional<Instant> next_deadline() const;
  std::size_t size() const { return timers_.size(); }
  bool empty() const { return timers_.empty(); }
  void clear() { timers_.clear(); }

 private:
  std::map<std::pair<Instant, TimerId>, std::function<void()>> timers_;
  TimerId last_id_ = 0;
};

}  // namespace slatewing
