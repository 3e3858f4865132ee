/*
 * Reads the monotonic clock and turns durations into due times for waitable timers.
 */
#include "base/clock.hpp"

#include <limits>

namespace slatewing {

Clock::Instant SystemClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

std::int64_t relative_due_time(Clock::Duration d) noexcept {
  const auto units = d.count() / 100;
  // Below 100 ns the quotient is 0: 99 gives 0, 250 gives -2.
  if (units <= 0) return 0;
  if (units >= std::numeric_limits<std::int64_t>::max()) return -std::numeric_limits<std::int64_t>::max();
  return -static_cast<std::int64_t>(units);
}

}  // namespace slatewing
