/*
 * Holds one optional deadline, which wait_next sleeps towards and mark_sent moves on.
 */
#include "capture/pacer.hpp"

#include <algorithm>

namespace slatewing::capture {

FramePacer::FramePacer(std::uint32_t fps, Clock& clock) : clock_(clock) {
  fps_ = std::clamp<std::uint32_t>(fps, 1, 240);
  // The clamp rules out division by zero; 60 fps gives 16,666,666 ns.
  interval_ = Clock::Duration(1'000'000'000 / fps_);
}

void FramePacer::wait_next() {
  if (!next_deadline_) return;
  const Clock::Instant now = clock_.now();
  if (now >= *next_deadline_) return;
  const Clock::Duration remaining = *next_deadline_ - now;
  if (remaining < std::chrono::nanoseconds(100)) return;
  clock_.sleep_for(remaining);
}

void FramePacer::mark_sent(Clock::Instant t) {
  last_sent_ = t;
  if (!next_deadline_) {
    next_deadline_ = t + interval_;
    return;
  }
  const Clock::Instant d = *next_deadline_;
  if (t < d + interval_) {
    // With a 10 ms interval and a deadline at 100, a frame at 103 gives 110, an early one at 85
    // gives 105, and one at 112 restarts at 122.
    next_deadline_ = std::min(d + interval_, t + 2 * interval_);
  } else {
    next_deadline_ = t + interval_;
  }
}

void FramePacer::set_fps(std::uint32_t fps) {
  fps_ = std::clamp<std::uint32_t>(fps, 1, 240);
  interval_ = Clock::Duration(1'000'000'000 / fps_);
  if (last_sent_) next_deadline_ = *last_sent_ + interval_;
}

}  // namespace slatewing::capture
