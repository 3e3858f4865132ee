/*
 * Sleeps with the standard library alone; timer_ stays null.
 */
#include <thread>

#include "base/clock.hpp"

namespace slatewing {

// Must be complete where the destructor deletes timer_.
struct SystemClock::Timer {};

SystemClock::SystemClock() = default;
SystemClock::~SystemClock() = default;

bool SystemClock::has_timer() const noexcept { return false; }

void SystemClock::sleep_for(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace slatewing
