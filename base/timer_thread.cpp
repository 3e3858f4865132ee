/*
 * Sleeps on a condition variable until the earliest deadline or a change to the queue, then runs
 * one due callback at a time. The mutex guards the queue and the stop flag. Starting a timer or
 * destroying the clock wakes the thread, which then looks at the queue afresh.
 */
#include "base/timer_thread.hpp"

#include "base/runtime.hpp"

namespace slatewing {

TimerThread::TimerThread() : thread_([this] { run(); }) {}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    timers_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

Clock::Instant TimerThread::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void TimerThread::sleep_for(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

TimerClock::TimerId TimerThread::start_timer(Instant deadline, std::function<void()> fire) {
  TimerId id;
  {
    std::lock_guard lock(m_);
    id = timers_.next_id();
    // A callback still running during destruction may land here: it gets an id, but nothing is
    // queued.
    if (stopping_) return id;
    timers_.add(deadline, id, std::move(fire));
  }
  changed_.notify_all();
  return id;
}

bool TimerThread::cancel_timer(TimerId id) {
  std::lock_guard lock(m_);
  // No wake-up is needed: at worst the thread wakes at the old deadline and looks again.
  return timers_.cancel(id);
}

void TimerThread::run() {
  async::set_current_thread_name("slatewing-timer");
  std::unique_lock lock(m_);
  while (!stopping_) {
    const auto next = timers_.next_deadline();
    if (!next) {
      changed_.wait(lock);
      continue;
    }
    auto due = timers_.take_due(now());
    if (!due) {
      // steady_clock's own time point, so the wait follows the same clock.
      changed_.wait_until(lock, std::chrono::steady_clock::time_point(
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        next->time_since_epoch())));
      continue;
    }
    // The callback may start or cancel timers, which lock this same non-recursive mutex.
    lock.unlock();
    due->fire();
    lock.lock();
  }
}

}  // namespace slatewing
