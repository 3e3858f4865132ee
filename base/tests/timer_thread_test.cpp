/*
 * Runs a TimerThread against real time and records, under a mutex, which callbacks ran, in what
 * order and when. The callbacks run on the clock's thread, while the test thread blocks on a
 * condition variable until enough have arrived. The time checks are lower bounds alone, so a late
 * wake-up does not fail them.
 */
#include "base/timer_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace slatewing;
using namespace std::chrono_literals;

namespace {

struct Fired {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  std::vector<Clock::Instant> at;
  // The callable keeps `this` and a reference to the clock, so both must stay alive until it has
  // run or been dropped.
  std::function<void()> add(TimerThread& clock, int n) {
    return [this, &clock, n] {
      std::lock_guard lock(m);
      order.push_back(n);
      at.push_back(clock.now());
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return order.size() >= count; });
  }
};

}  // namespace

TEST(TimerThread, FiresInDeadlineOrderAndNeverEarly) {
  Fired fired;  // outlives the clock's thread
  TimerThread clock;
  const auto t0 = clock.now();
  clock.start_timer(t0 + 60ms, fired.add(clock, 3));
  clock.start_timer(t0 + 20ms, fired.add(clock, 1));
  const auto cancelled = clock.start_timer(t0 + 30ms, fired.add(clock, 99));
  clock.start_timer(t0 + 40ms, fired.add(clock, 2));
  clock.start_timer(t0 - 5ms, fired.add(clock, 0));  // already due
  EXPECT_TRUE(clock.cancel_timer(cancelled));
  ASSERT_TRUE(fired.wait_for(4));
  std::lock_guard lock(fired.m);
  // 99 was due before 3, so without the cancel it would already be in this list.
  EXPECT_EQ(fired.order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_GE(fired.at[1] - t0, 20ms);
  EXPECT_GE(fired.at[2] - t0, 40ms);
  EXPECT_GE(fired.at[3] - t0, 60ms);
}

TEST(TimerThread, CancelAfterFiringAndPendingAtTheEnd) {
  Fired fired;
  {
    TimerThread clock;
    const auto early = clock.start_timer(clock.now(), fired.add(clock, 1));
    ASSERT_TRUE(fired.wait_for(1));
    EXPECT_FALSE(clock.cancel_timer(early)) << "it has fired";
    clock.start_timer(clock.now() + 1h, fired.add(clock, 2));
  }  // destroyed with a timer pending: it never fires
  std::lock_guard lock(fired.m);
  EXPECT_EQ(fired.order, std::vector<int>{1});
}
