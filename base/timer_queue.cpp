/*
 * Keeps callbacks in a map keyed by deadline and then id, so the first entry is the next to fire
 * and equal deadlines go in id order.
 */
#include "base/timer_queue.hpp"

namespace slatewing {

void TimerQueue::add(Instant deadline, TimerId id, std::function<void()> fire) {
  timers_.emplace(std::pair{deadline, id}, std::move(fire));
}

bool TimerQueue::cancel(TimerId id) {
  // Keys sort by deadline first, so finding an id can take a scan of the whole map.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<TimerQueue::Due> TimerQueue::take_due(Instant t) {
  auto it = timers_.begin();
  if (it == timers_.end() || it->first.first > t) return std::nullopt;
  Due due{it->first.first, std::move(it->second)};
  timers_.erase(it);
  return due;
}

std::optional<TimerQueue::Instant> TimerQueue::next_deadline() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

}  // namespace slatewing
