#pragma once
// Virtual time for tests: now() is whatever the test says; a sleep
// moves time on by its length at once and is recorded.

#include <vector>

#include "base/clock.hpp"

namespace slatewing::testing {

class VirtualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void sleep_for(Duration d) override {
    sleeps.push_back(d);
    if (d > Duration::zero()) now_ += d;
  }
  void advance(Duration d) { now_ += d; }

  std::vector<Duration> sleeps;

 private:
  Instant now_{std::chrono::seconds(1000)};
};

}  // namespace slatewing::testing
