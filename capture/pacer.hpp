#pragma once
// Keeps the capture loop at the wanted frame rate without spinning.
//
// Before each capture step the loop calls wait_next, which blocks until the
// next frame deadline; after each frame that was really encoded it calls
// mark_sent with the instant the frame was acquired, which sets the next
// deadline. Missed deadlines are skipped, never caught up with a burst, and
// the deadlines keep their cadence without running more than two intervals
// ahead of a frame. When the loop finds no new frame or drops one, the
// deadline stays in the past and the next step starts at once (the source's
// own frame wait paces the loop then). No failures: the clock degrades to a
// coarser wait by itself. Used by the capture thread only.

#include <cstdint>
#include <optional>

#include "base/clock.hpp"

namespace slatewing::capture {

class FramePacer {
 public:
  // `fps` 0 becomes 1, above 240 becomes 240 (the pipeline passes 1..=240).
  FramePacer(std::uint32_t fps, Clock& clock);

  // Returns at once when there is no deadline, it has passed, or less than
  // 100 ns remain.
  void wait_next();
  // `t`: when the frame's capture step acquired it (before conversion).
  void mark_sent(Clock::Instant t);
  // 0 becomes 1, above 240 becomes 240; with a frame sent, the next deadline
  // becomes that frame's instant plus the new interval.
  void set_fps(std::uint32_t fps);

  std::uint32_t fps() const noexcept { return fps_; }
  // 1 s / fps in whole nanoseconds.
  Clock::Duration interval() const noexcept { return interval_; }
  std::optional<Clock::Instant> next_deadline() const noexcept { return next_deadline_; }

 private:
  Clock& clock_;
  std::uint32_t fps_ = 60;
  Clock::Duration interval_{};
  std::optional<Clock::Instant> last_sent_;
  std::optional<Clock::Instant> next_deadline_;
};

}  // namespace slatewing::capture
