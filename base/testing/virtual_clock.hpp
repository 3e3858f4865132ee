#pragma once
// Virtual time for tests: now() is whatever the test says; a sleep
// moves time on by its length at once and is recorded. Timers (the
// runtime's sleeps and time limits, when a runtime is given this clock)
// fire when time is moved past their deadline, in deadline order, on the
// thread that moved it. Safe to use from several threads.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/timer_queue.hpp"

namespace slatewing::testing {

class VirtualClock final : public TimerClock {
 public:
  Instant now() const override {
    std::lock_guard l(m_);
    return now_;
  }
  void sleep_for(Duration d) override {
    {
      std::lock_guard l(m_);
      sleeps.push_back(d);
    }
    if (d > Duration::zero()) advance(d);
  }
  // Moves time on and fires every timer whose deadline is reached.
  void advance(Duration d) { advance_to(now() + d); }
  void advance_to(Instant t) {
    for (;;) {
      std::function<void()> fire;
      {
        std::lock_guard l(m_);
        auto due = timers_.take_due(t);
        if (!due) {
          if (t > now_) now_ = t;
          return;
        }
        // Time stops at each deadline on the way, so what a fired timer
        // wakes sees the time it asked for.
        if (due->deadline > now_) now_ = due->deadline;
        fire = std::move(due->fire);
      }
      fire();
    }
  }
  // Moves time to the earliest timer and fires it (and any due with it);
  // false when no timer is pending.
  bool advance_to_next() {
    auto next = next_deadline();
    if (!next) return false;
    advance_to(*next);
    return true;
  }

  TimerId start_timer(Instant deadline, std::function<void()> fire) override {
    bool due;
    TimerId id;
    {
      std::lock_guard l(m_);
      id = timers_.next_id();
      due = deadline <= now_;
      if (!due) timers_.add(deadline, id, std::move(fire));
    }
    if (due) {
      fire();
    } else {
      changed_.notify_all();
    }
    return id;
  }
  bool cancel_timer(TimerId id) override {
    std::lock_guard l(m_);
    return timers_.cancel(id);
  }

  std::size_t pending_timers() const {
    std::lock_guard l(m_);
    return timers_.size();
  }
  std::optional<Instant> next_deadline() const {
    std::lock_guard l(m_);
    return timers_.next_deadline();
  }
  // Blocks (in real time, up to `limit`) until at least `n` timers are
  // pending: a task has reached the sleep the test is about to move past.
  bool wait_timers(std::size_t n, std::chrono::nanoseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock l(m_);
    return changed_.wait_for(l, limit, [&] { return timers_.size() >= n; });
  }

  // Blocks (in real time, up to `limit`) until the earliest pending timer
  // is due within `within` of now, and gives how far off it is: tells a
  // task's short sleep from the longer time limits it also starts.
  std::optional<Duration> wait_next_within(Duration within,
                                           std::chrono::nanoseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock l(m_);
    auto due = [&] { return !timers_.empty() && *timers_.next_deadline() - now_ <= within; };
    if (!changed_.wait_for(l, limit, due)) return std::nullopt;
    return *timers_.next_deadline() - now_;
  }

  std::vector<Duration> sleeps;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  Instant now_{std::chrono::seconds(1000)};
  TimerQueue timers_;
};

}  // namespace slatewing::testing
