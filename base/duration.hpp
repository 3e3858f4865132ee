#pragma once
// Durations as log lines write them: a number and a unit, no space, the
// largest unit that keeps the number at least 1, trailing zeros dropped:
// "15s", "1.5s", "500ms", "2.25ms", "40µs", "0ns".

#include <chrono>
#include <string>

namespace slatewing::base {

std::string format_duration(std::chrono::nanoseconds d);

}  // namespace slatewing::base
