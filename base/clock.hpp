#pragma once
// Time for code whose behaviour depends on it: a monotonic clock that can
// also block the calling thread. The frame pacer, the capture pipeline and
// the session's timers read time only through it, so their tests run on
// virtual time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace slatewing {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Blocks the calling thread for about `d`; returns at once for d <= 0.
  virtual void sleep_for(Duration d) = 0;
};

// A clock that can also wake someone at a time without blocking a thread:
// what the asynchronous runtime's timers run on when it is given one
// (base/runtime.hpp), so tasks' sleeps and time limits follow it too.
class TimerClock : public Clock {
 public:
  using TimerId = std::uint64_t;
  // Calls `fire` once, on some thread, when now() has reached `deadline`.
  // `fire` must not block (the runtime's only posts a wake-up).
  virtual TimerId start_timer(Instant deadline, std::function<void()> fire) = 0;
  // Stops a timer that has not fired yet: true when `fire` will never be
  // called, false when it has been or is being called.
  virtual bool cancel_timer(TimerId id) = 0;
};

// The real clock, for one thread at a time (each thread that waits makes its
// own). now() is steady_clock. On Windows sleep_for waits on a
// high-resolution waitable timer made once and reused (sub-millisecond
// wake-ups at 60 to 240 frames a second); when that timer could not be made
// or set, on a one-shot timer of its own; failing that, an ordinary sleep.
// Elsewhere it is an ordinary sleep.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  Instant now() const override;
  void sleep_for(Duration d) override;
  // The reusable high-resolution timer exists.
  bool has_timer() const noexcept;

  struct Timer;  // platform part

 private:
  std::unique_ptr<Timer> timer_;
};

// A waitable timer's due time for a wait of `d`: negative (relative) in
// 100-ns units, truncated; saturates at the largest 64-bit magnitude.
std::int64_t relative_due_time(Clock::Duration d) noexcept;

}  // namespace slatewing
