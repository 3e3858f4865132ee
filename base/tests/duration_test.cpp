/*
 * Pins the exact text of durations: the largest unit that fits, then a fraction without trailing
 * zeros, so 2250us reads 2.25ms.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using slatewing::base::format_duration;

TEST(Duration, FormatsWithLargestUnitAndNoTrailingZeros) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {15s, "15s"},       {1500ms, "1.5s"},  {500ms, "500ms"}, {4s, "4s"},
      {2250us, "2.25ms"}, {40us, "40\u00b5s"}, {0ns, "0ns"},    {999ns, "999ns"},
      {1001ms, "1.001s"}, {1ns + 1s, "1.000000001s"}, {-1500ms, "-1.5s"},
  };
  // The nanosecond count tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text) << c.d.count();
}
