#include "capture/pacer.hpp"

#include <gtest/gtest.h>

#include "base/testing/virtual_clock.hpp"

using namespace slatewing::capture;
using slatewing::Clock;
using namespace std::chrono_literals;
using slatewing::testing::VirtualClock;

TEST(FramePacer, IntervalAndRateClamps) {
  VirtualClock clock;
  struct Case {
    std::uint32_t fps;
    std::uint32_t want_fps;
    std::int64_t interval_ns;
  } cases[] = {{60, 60, 16'666'666},  {1, 1, 1'000'000'000},  {0, 1, 1'000'000'000},
               {240, 240, 4'166'666}, {1000, 240, 4'166'666}, {30, 30, 33'333'333}};
  for (auto c : cases) {
    FramePacer created(c.fps, clock);
    EXPECT_EQ(created.fps(), c.want_fps) << c.fps;
    EXPECT_EQ(created.interval().count(), c.interval_ns) << c.fps;
    FramePacer changed(60, clock);
    changed.set_fps(c.fps);
    EXPECT_EQ(changed.fps(), c.want_fps) << c.fps;
    EXPECT_EQ(changed.interval().count(), c.interval_ns) << c.fps;
  }
}

TEST(FramePacer, ScheduleAfterEachFrame) {
  // Frames at offsets from the current deadline D (in intervals), and where
  // the next deadline lands (relative to D, or to the frame for "late").
  const Clock::Duration i = 10ms;  // 100 fps
  struct Case {
    const char* what;
    Clock::Duration frame_after_deadline;
    Clock::Duration want_from_deadline;
  } cases[] = {
      {"on time", 0ms, i},
      {"half late", i / 2, i},           // D + i: the cadence holds
      {"early by one interval", -i, i},  // min(D + i, t + 2i) = D + i
      {"early by two", -2 * i, 0ms},     // capped at t + 2i = D
      {"just under one late", i - 1ns, i},
      {"one late", i, 2 * i},        // t + i
      {"three late", 3 * i, 4 * i},  // t + i: no catching up
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    FramePacer pacer(100, clock);
    const Clock::Instant first = clock.now();
    pacer.mark_sent(first);
    ASSERT_EQ(pacer.next_deadline(), first + i);  // first frame: one interval later
    const Clock::Instant d = *pacer.next_deadline();
    pacer.mark_sent(d + c.frame_after_deadline);
    EXPECT_EQ(*pacer.next_deadline() - d, c.want_from_deadline) << c.what;
  }
}

TEST(FramePacer, WaitsOnlyForWhatRemains) {
  VirtualClock clock;
  FramePacer pacer(100, clock);
  pacer.wait_next();  // no deadline yet
  EXPECT_TRUE(clock.sleeps.empty());

  pacer.mark_sent(clock.now());
  clock.advance(4ms);
  pacer.wait_next();
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 6ms);
  EXPECT_EQ(clock.now(), *pacer.next_deadline());

  pacer.wait_next();  // the deadline has come
  clock.advance(1ms);
  pacer.wait_next();  // and gone: the next step starts at once
  EXPECT_EQ(clock.sleeps.size(), 1u);

  pacer.mark_sent(clock.now());
  clock.advance(pacer.interval() - 50ns);  // 50 ns left: not worth a wait
  pacer.wait_next();
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST(FramePacer, RateChangeMovesTheDeadlineFromTheLastFrame) {
  VirtualClock clock;
  FramePacer pacer(60, clock);
  pacer.set_fps(30);  // no frame yet: no deadline
  EXPECT_FALSE(pacer.next_deadline());
  const Clock::Instant t = clock.now();
  pacer.mark_sent(t);
  pacer.set_fps(30);
  EXPECT_EQ(*pacer.next_deadline() - t, 33'333'333ns);
}
