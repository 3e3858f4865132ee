/*
 * Checks the conversion to Windows-style relative due times and that real sleeps last long enough.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

using namespace slatewing;
using namespace std::chrono_literals;

TEST(SystemClock, DueTimeIsRelativeInHundredsOfNanoseconds) {
  // Negative means relative; 16,666,666 / 100 is cut to 166,666, not rounded up.
  EXPECT_EQ(relative_due_time(16'666'666ns), -166'666);
  EXPECT_EQ(relative_due_time(199ns), -1);
  EXPECT_EQ(relative_due_time(99ns), 0);
  EXPECT_EQ(relative_due_time(Clock::Duration::max()), -(Clock::Duration::max().count() / 100));
}

TEST(SystemClock, SleepsAboutAsLongAsAsked) {
  // Real time, so only a lower bound: the wait must not return early.
  SystemClock clock;
  RecordProperty("high_resolution_timer", clock.has_timer() ? "yes" : "no");
  const auto start = clock.now();
  clock.sleep_for(2ms);
  EXPECT_GE(clock.now() - start, 2ms);
  // Negative and sub-tick lengths must simply return.
  clock.sleep_for(-1ms);
  clock.sleep_for(50ns);
}
